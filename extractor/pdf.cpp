#include "extractor/pdf.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "extractor/ocr.h"
#include "extractor/pdf_document.h"
#include "extractor/pdf_tables.h"
#include "extractor/png_writer.h"
#include "extractor/text_encoding.h"

namespace ts::extractor {
namespace {

constexpr double kPreviewDpi = 150;
constexpr int kMaxPreviewSide = 4000;
constexpr double kOcrDpi = 300;
// Larger scans are read at a lower resolution: Tesseract's time grows with the pixel count.
constexpr double kMaxOcrPixels = 40e6;
// Recognising one scanned page takes a few seconds; a page that takes far longer is noise.
constexpr std::chrono::milliseconds kOcrTimeBudget{30'000};
// A page whose shorter side comes to fewer pixels holds no line OCR can read (the least it reads
// is 4 pt type on a strip 5.2 pt high, 22 pixels at 300 dpi): it is not drawn.
constexpr double kMinOcrSide = 16;

bool is_blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c <= ' '; });
}

nlohmann::json page_geometry(double width, double height) {
  if (!(width > 0 && height > 0)) return nullptr;
  return nlohmann::json{{"page_size", {width, height}}};
}

// The resolution a page of w × h points is drawn at for OCR: 300 dpi, or fewer on a large page.
double ocr_dpi(double w, double h) {
  const double pixels = (w / 72 * kOcrDpi) * (h / 72 * kOcrDpi);
  return pixels > kMaxOcrPixels ? kOcrDpi * std::sqrt(kMaxOcrPixels / pixels) : kOcrDpi;
}

bool too_small_for_ocr(double w, double h) {
  return w > 0 && h > 0 && std::min(w, h) / 72 * ocr_dpi(w, h) < kMinOcrSide;
}

// The page drawn in gray for OCR, in what is left of the time its text pass began.
Result<PageImage> scan_page(PdfDocument& doc, int page, const PageBudget& budget, double& dpi) {
  auto [w, h] = doc.page_size(page);
  dpi = ocr_dpi(w, h);
  Result<PageImage> image = doc.draw(page, dpi, PageColors::Gray, budget);
  if (image && (image->width <= 0 || image->height <= 0))
    return fail("pagina non riproducibile per l'OCR");
  return image;
}

std::string page_list(const std::vector<int>& pages) {
  std::string out;
  for (std::size_t k = 0; k < pages.size() && k < 20; ++k)
    out += (k ? ", " : "") + std::to_string(pages[k]);
  if (pages.size() > 20) out += " e altre " + std::to_string(pages.size() - 20);
  return out;
}

}  // namespace

Extraction read_pdf(std::string_view bytes, const std::filesystem::path& ocr_root,
                    const Budget& budget) {
  Extraction out;
  out.format = "pdf";
  Result<std::unique_ptr<PdfDocument>> opened = PdfDocument::open(bytes);
  if (!opened) {
    out.refusal = opened.error();
    return out;
  }
  PdfDocument& doc = **opened;
  const int count = doc.page_count();
  out.extra["pageCount"] = count;
  const int last = std::min(count, kMaxPdfPages);
  std::unique_ptr<OcrEngine> ocr;
  bool ocr_tried = false;
  std::optional<bool> ocr_data;  // whether the OCR root holds a model, looked at once
  std::vector<int> unread;       // pages without text that OCR could not read
  bool ocr_missing = false;
  std::vector<std::string> given_up;  // pages stopped by a budget, with the reason
  std::vector<PageTables> tables;
  bool out_of_time = false;
  auto stop_for_time = [&](int page) {
    out.issues.push_back(warning("time_budget", "Tempo di estrazione esaurito: pagine da " +
                                                    std::to_string(page) + " non indicizzate"));
    out_of_time = true;
  };
  for (int i = 1; i <= last; ++i) {
    if (budget.expired()) {
      stop_for_time(i);
      break;
    }
    const PageBudget page_budget;
    Result<PageText> page = doc.read(i, page_budget);
    if (!page) {
      given_up.push_back("Pagina " + std::to_string(i) + " non indicizzata: " + page.error());
      continue;
    }
    TextBlock block;
    block.origin.type = "page";
    block.origin.page = i;
    block.geometry = page_geometry(page->layout.width, page->layout.height);
    block.content = std::move(page->text);
    block.method = "pdf_text";
    if (!is_blank(block.content)) {
      // Pages without tables count too: together they tell where the pages' text area ends.
      tables.push_back(find_page_tables(page->layout, i));
      out.texts.push_back(std::move(block));
      continue;
    }
    if (auto [w, h] = doc.page_size(i); too_small_for_ocr(w, h)) {
      unread.push_back(i);
      continue;
    }
    // The page is drawn before the OCR library is loaded: a page given up on its budget costs
    // no more than its drawing.
    if (!ocr_data) ocr_data = !OcrEngine::languages(ocr_root).empty();
    if (!*ocr_data) {
      ocr_missing = true;
      unread.push_back(i);
      continue;
    }
    double dpi = 0;
    Result<PageImage> scan = scan_page(doc, i, page_budget, dpi);
    if (!scan) {
      given_up.push_back("Pagina " + std::to_string(i) + " non letta con l'OCR: " + scan.error());
      continue;
    }
    if (!ocr_tried) {
      ocr = OcrEngine::open(ocr_root);
      ocr_tried = true;
    }
    if (!ocr) {
      ocr_missing = true;
      unread.push_back(i);
      continue;
    }
    // Recognition ends within the run's time, so that the answer is written before the run is
    // stopped.
    const auto allowance = std::min(
        kOcrTimeBudget, std::chrono::duration_cast<std::chrono::milliseconds>(budget.left()));
    if (allowance <= std::chrono::milliseconds::zero()) {
      stop_for_time(i);
      break;
    }
    Result<std::string> text =
        ocr->read(scan->pixels(), scan->width, scan->height, scan->row_stride,
                  static_cast<int>(std::lround(dpi)), allowance);
    if (!text && allowance < kOcrTimeBudget && budget.expired()) {
      stop_for_time(i);
      break;
    }
    if (!text) {
      given_up.push_back("Pagina " + std::to_string(i) + " non letta con l'OCR: " + text.error());
      continue;
    }
    if (is_blank(*text)) {
      unread.push_back(i);
      continue;
    }
    block.content = repair_utf8(*text);
    block.method = "ocr";
    out.texts.push_back(std::move(block));
  }
  if (!out_of_time && last < count)
    out.issues.push_back(warning(
        "page_limit", (count == last + 1 ? "Pagina " + std::to_string(count) + " non indicizzata"
                                         : "Pagine da " + std::to_string(last + 1) + " a " +
                                               std::to_string(count) + " non indicizzate") +
                          ": oltre il limite di " + std::to_string(kMaxPdfPages) + " pagine"));
  out.tables = assemble_pdf_tables(std::move(tables));
  // With nothing read, the first page given up is the refusal's reason and is not repeated.
  const bool refused = out.texts.empty() && !given_up.empty();
  if (refused) out.refusal = given_up.front();
  for (std::size_t k = refused ? 1 : 0; k < given_up.size(); ++k)
    out.issues.push_back(warning("page_budget", given_up[k]));
  if (!unread.empty()) {
    std::string reason =
        ocr_missing ? "senza testo e dati OCR non disponibili" : "senza testo leggibile";
    out.issues.push_back(
        warning(ocr_missing ? "ocr_unavailable" : "page_without_text",
                (unread.size() == 1 ? "Pagina " : "Pagine ") + page_list(unread) + " " + reason));
  }
  if (out.texts.empty() && !refused && !unread.empty())
    out.refusal =
        ocr_missing ? "PDF senza testo: dati OCR non disponibili" : "PDF senza testo leggibile";
  return out;
}

Result<RenderedPage> render_pdf_page(std::string_view bytes, std::uint32_t page_number,
                                     std::size_t max_png_bytes) {
  Result<std::unique_ptr<PdfDocument>> opened = PdfDocument::open(bytes);
  if (!opened) return opened.pass_on();
  PdfDocument& doc = **opened;
  RenderedPage out;
  out.page_count = doc.page_count();
  if (page_number < 1 || page_number > static_cast<std::uint32_t>(out.page_count))
    return fail("Pagina " + std::to_string(page_number) + " inesistente: il PDF ha " +
                std::to_string(out.page_count) + (out.page_count == 1 ? " pagina" : " pagine"));
  const int page = static_cast<int>(page_number);
  auto [w_pt, h_pt] = doc.page_size(page);
  if (!(w_pt > 0 && h_pt > 0)) return fail("Pagina PDF senza dimensioni");
  double dpi = kPreviewDpi;
  // Both sides within 4000 pixels, and at least one pixel.
  dpi = std::min(dpi, (kMaxPreviewSide - 0.5) * 72 / std::max(w_pt, h_pt));
  dpi = std::max(dpi, 72.0 / std::min(w_pt, h_pt));
  dpi = std::min(dpi, (kMaxPreviewSide - 0.5) * 72 / std::max(w_pt, h_pt));
  for (int attempt = 0; attempt < 6; ++attempt) {
    Result<PageImage> image = doc.draw(page, dpi, PageColors::Bgr, PageBudget());
    if (!image)
      return fail("Anteprima della pagina " + std::to_string(page) +
                  " non disponibile: " + image.error());
    if (image->width < 1 || image->height < 1 || image->width > kMaxPreviewSide ||
        image->height > kMaxPreviewSide)
      return fail("Rendering della pagina PDF non riuscito");
    Result<std::string> png = encode_png(image->pixels(), image->width, image->height,
                                         image->row_stride, PixelLayout::Bgr24);
    if (!png) return png.pass_on();
    if (png->size() <= max_png_bytes) {
      out.png = std::move(*png);
      out.width = image->width;
      out.height = image->height;
      return out;
    }
    // A busy page at full size: fewer pixels until the image fits the answer.
    dpi *= 0.7;
  }
  return fail("Anteprima della pagina oltre il limite di 8 MiB");
}

}  // namespace ts::extractor
