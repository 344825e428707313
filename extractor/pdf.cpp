#include "extractor/pdf.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include "extractor/ocr.h"
#include "extractor/png_writer.h"
#include "extractor/text_encoding.h"

namespace ts::extractor {
namespace {

constexpr double kPreviewDpi = 150;
constexpr int kMaxPreviewSide = 4000;
constexpr double kOcrDpi = 300;
// Larger scans are read at a lower resolution: Tesseract's time grows with the pixel count.
constexpr double kMaxOcrPixels = 40e6;

void silence_poppler() {
  static bool done = false;
  if (done) return;
  poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  done = true;
}

struct Opened {
  std::unique_ptr<poppler::document> doc;
  std::string error;
};

Opened open_pdf(std::string_view bytes) {
  silence_poppler();
  Opened out;
  if (bytes.size() < 5 || bytes.substr(0, 1024).find("%PDF-") == std::string_view::npos) {
    out.error = "Il file non è un PDF valido";
    return out;
  }
  out.doc.reset(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!out.doc) {
    out.error = bytes.find("/Encrypt") != std::string_view::npos
                    ? "PDF protetto da password: non indicizzabile"
                    : "PDF danneggiato o non leggibile";
  } else if (out.doc->is_locked()) {
    out.doc.reset();
    out.error = "PDF protetto da password: non indicizzabile";
  } else if (out.doc->pages() <= 0) {
    out.doc.reset();
    out.error = "PDF senza pagine";
  }
  return out;
}

std::string page_text(const poppler::page& page) {
  poppler::byte_array utf8 =
      page.text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
  std::string text(utf8.begin(), utf8.end());
  // Form feeds and stray NULs carry nothing for the reader.
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\f'; }),
             text.end());
  return repair_utf8(text);
}

bool is_blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return c <= ' '; });
}

nlohmann::json page_geometry(const poppler::page& page) {
  poppler::rectf box = page.page_rect(poppler::media_box);
  double w = box.width(), h = box.height();
  auto orientation = page.orientation();
  if (orientation == poppler::page::landscape || orientation == poppler::page::seascape)
    std::swap(w, h);
  if (!(w > 0 && h > 0)) return nullptr;
  return nlohmann::json{{"page_size", {w, h}}};
}

Result<std::string> ocr_page(OcrEngine& ocr, const poppler::page& page) {
  poppler::rectf box = page.page_rect(poppler::media_box);
  double dpi = kOcrDpi;
  double pixels = (box.width() / 72 * dpi) * (box.height() / 72 * dpi);
  if (pixels > kMaxOcrPixels) dpi *= std::sqrt(kMaxOcrPixels / pixels);
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_image_format(poppler::image::format_gray8);
  poppler::image image = renderer.render_page(&page, dpi, dpi);
  if (!image.is_valid() || image.width() <= 0 || image.height() <= 0)
    return fail("pagina non riproducibile per l'OCR");
  return ocr.read(reinterpret_cast<const unsigned char*>(image.const_data()), image.width(),
                  image.height(), image.bytes_per_row(), static_cast<int>(std::lround(dpi)));
}

}  // namespace

Extraction read_pdf(std::string_view bytes, const std::filesystem::path& ocr_root,
                    const Budget& budget) {
  Extraction out;
  out.format = "pdf";
  Opened opened = open_pdf(bytes);
  if (!opened.doc) {
    out.refusal = opened.error;
    return out;
  }
  const int count = opened.doc->pages();
  out.extra["pageCount"] = count;
  std::unique_ptr<OcrEngine> ocr;
  bool ocr_tried = false;
  std::vector<int> unread;  // pages without text that OCR could not read
  bool ocr_missing = false;
  for (int i = 0; i < count; ++i) {
    if (budget.expired()) {
      out.issues.push_back(warning("time_budget", "Tempo di estrazione esaurito: pagine da " +
                                                      std::to_string(i + 1) + " non indicizzate"));
      break;
    }
    std::unique_ptr<poppler::page> page(opened.doc->create_page(i));
    if (!page) {
      unread.push_back(i + 1);
      continue;
    }
    TextBlock block;
    block.origin.type = "page";
    block.origin.page = i + 1;
    block.geometry = page_geometry(*page);
    block.content = page_text(*page);
    block.method = "pdf_text";
    if (is_blank(block.content)) {
      if (!ocr_tried) {
        ocr = OcrEngine::open(ocr_root);
        ocr_tried = true;
      }
      if (!ocr) {
        ocr_missing = true;
        unread.push_back(i + 1);
        continue;
      }
      Result<std::string> text = ocr_page(*ocr, *page);
      if (!text || is_blank(*text)) {
        unread.push_back(i + 1);
        continue;
      }
      block.content = repair_utf8(*text);
      block.method = "ocr";
    }
    out.texts.push_back(std::move(block));
  }
  if (!unread.empty()) {
    std::string pages;
    for (std::size_t k = 0; k < unread.size() && k < 20; ++k)
      pages += (k ? ", " : "") + std::to_string(unread[k]);
    if (unread.size() > 20) pages += " e altre " + std::to_string(unread.size() - 20);
    std::string reason = ocr_missing ? "senza testo e dati OCR non disponibili"
                                     : "senza testo leggibile";
    out.issues.push_back(warning(ocr_missing ? "ocr_unavailable" : "page_without_text",
                                 (unread.size() == 1 ? "Pagina " : "Pagine ") + pages + " " +
                                     reason));
    if (out.texts.empty())
      out.refusal = ocr_missing ? "PDF senza testo: dati OCR non disponibili"
                                : "PDF senza testo leggibile";
  }
  return out;
}

Result<RenderedPage> render_pdf_page(std::string_view bytes, std::uint32_t page_number,
                                     std::size_t max_png_bytes) {
  Opened opened = open_pdf(bytes);
  if (!opened.doc) return fail(opened.error);
  RenderedPage out;
  out.page_count = opened.doc->pages();
  if (page_number < 1 || page_number > static_cast<std::uint32_t>(out.page_count))
    return fail("Pagina " + std::to_string(page_number) + " inesistente: il PDF ha " +
                std::to_string(out.page_count) + (out.page_count == 1 ? " pagina" : " pagine"));
  std::unique_ptr<poppler::page> page(opened.doc->create_page(static_cast<int>(page_number) - 1));
  if (!page) return fail("Pagina PDF non leggibile");
  poppler::rectf box = page->page_rect(poppler::crop_box);
  double w_pt = box.width(), h_pt = box.height();
  auto orientation = page->orientation();
  if (orientation == poppler::page::landscape || orientation == poppler::page::seascape)
    std::swap(w_pt, h_pt);
  if (!(w_pt > 0 && h_pt > 0)) return fail("Pagina PDF senza dimensioni");
  double dpi = kPreviewDpi;
  // Both sides within 4000 pixels, and at least one pixel.
  dpi = std::min(dpi, (kMaxPreviewSide - 0.5) * 72 / std::max(w_pt, h_pt));
  dpi = std::max(dpi, 72.0 / std::min(w_pt, h_pt));
  dpi = std::min(dpi, (kMaxPreviewSide - 0.5) * 72 / std::max(w_pt, h_pt));
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_image_format(poppler::image::format_bgr24);
  for (int attempt = 0; attempt < 6; ++attempt) {
    poppler::image image = renderer.render_page(page.get(), dpi, dpi);
    if (!image.is_valid() || image.width() < 1 || image.height() < 1 ||
        image.width() > kMaxPreviewSide || image.height() > kMaxPreviewSide)
      return fail("Rendering della pagina PDF non riuscito");
    Result<std::string> png =
        encode_png(reinterpret_cast<const unsigned char*>(image.const_data()), image.width(),
                   image.height(), image.bytes_per_row(), PixelLayout::kBgr24);
    if (!png) return std::move(png).take_error();
    if (png->size() <= max_png_bytes) {
      out.png = std::move(*png);
      out.width = image.width();
      out.height = image.height();
      return out;
    }
    // A busy page at full size: fewer pixels until the image fits the answer.
    dpi *= 0.7;
  }
  return fail("Anteprima della pagina oltre il limite di 8 MiB");
}

}  // namespace ts::extractor
