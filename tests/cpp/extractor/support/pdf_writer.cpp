#include "pdf_writer.h"

#include <zlib.h>

#include <memory>
#include <sstream>
#include <stdexcept>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

namespace ts::extractor::testing {
namespace {

std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string deflate(const std::string& in) {
  uLongf size = compressBound(in.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(in.data()), in.size(), 6);
  out.resize(size);
  return out;
}

}  // namespace

std::string make_pdf(const std::vector<PdfPage>& pages, const PdfOptions& options) {
  std::vector<std::string> objects;  // object i+1
  auto add = [&](std::string body) {
    objects.push_back(std::move(body));
    return static_cast<int>(objects.size());
  };
  add("");  // 1: catalog, filled at the end
  add("");  // 2: page tree
  int font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  std::vector<int> kids;
  for (const PdfPage& page : pages) {
    std::string content;
    std::string resources = "/Font << /F1 " + std::to_string(font) + " 0 R >>";
    if (page.scan.width > 0) {
      std::string data = deflate(page.scan.pixels);
      int image = add("<< /Type /XObject /Subtype /Image /Width " +
                      std::to_string(page.scan.width) + " /Height " +
                      std::to_string(page.scan.height) +
                      " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length " +
                      std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
      resources += " /XObject << /Im1 " + std::to_string(image) + " 0 R >>";
      std::ostringstream c;
      c << "q " << page.width << " 0 0 " << page.height << " 0 0 cm /Im1 Do Q\n";
      content = c.str();
    } else {
      std::ostringstream c;
      c << "BT /F1 14 Tf 72 " << page.height - 72 << " Td 18 TL\n";
      for (const std::string& line : page.lines) c << "(" << escape(line) << ") Tj T*\n";
      c << "ET\n";
      content = c.str();
    }
    int stream = add("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                     "endstream");
    std::ostringstream p;
    p << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " << page.width << " " << page.height
      << "] /Resources << " << resources << " >> /Contents " << stream << " 0 R";
    if (page.rotate) p << " /Rotate " << page.rotate;
    p << " >>";
    kids.push_back(add(p.str()));
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  std::string kid_refs;
  for (int k : kids) kid_refs += std::to_string(k) + " 0 R ";
  objects[1] = "<< /Type /Pages /Kids [" + kid_refs + "] /Count " + std::to_string(kids.size()) +
               " >>";
  int encrypt = 0;
  if (options.encrypted) {
    encrypt = add("<< /Filter /Standard /V 1 /R 2 /Length 40 /P -4 /O <" + std::string(64, 'a') +
                  "> /U <" + std::string(64, 'b') + "> >>");
  }

  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R";
  if (encrypt)
    out += " /Encrypt " + std::to_string(encrypt) + " 0 R /ID [<0123456789abcdef0123456789abcdef>" +
           " <0123456789abcdef0123456789abcdef>]";
  if (options.looping_xref) out += " /Prev " + std::to_string(xref);
  out += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

GrayImage scan_of(const std::string& pdf, int page, double dpi) {
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size())));
  if (!doc) throw std::runtime_error("scan_of: bad pdf");
  std::unique_ptr<poppler::page> p(doc->create_page(page));
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_image_format(poppler::image::format_gray8);
  poppler::image image = renderer.render_page(p.get(), dpi, dpi);
  GrayImage out;
  out.width = image.width();
  out.height = image.height();
  for (int y = 0; y < out.height; ++y)
    out.pixels.append(image.const_data() + static_cast<std::size_t>(y) * image.bytes_per_row(),
                      static_cast<std::size_t>(out.width));
  return out;
}

}  // namespace ts::extractor::testing
