// PDF documents through poppler's core library. Every page is read or drawn under a time budget,
// a character budget and a pixel budget, so that one hostile page (forms that draw each other
// over and over, an image of a trillion pixels) is given up with a reason instead of holding the
// run: poppler checks the time between drawing operators, and images are weighed before they are
// decoded.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "extractor/pdf_layout.h"

class PDFDoc;
class SplashBitmap;

namespace ts::extractor {

struct PageBudget {
  std::chrono::steady_clock::duration time = std::chrono::seconds(3);
  // Characters drawn on one page; a real page holds a few thousand.
  std::size_t characters = 400'000;
  // Source pixels of all images one page draws; a 600 dpi A3 scan has 70 million.
  std::uint64_t image_pixels = 150'000'000;
};

struct PageText {
  std::string text;  // in reading order, lines ended by LF
  PdfPageLayout layout;
};

struct PageImage {
  std::shared_ptr<SplashBitmap> bitmap;
  int width = 0;
  int height = 0;
  int row_stride = 0;
  const unsigned char* pixels() const;
};

enum class PageColors { kGray, kBgr };

class PdfDocument {
 public:
  // The bytes must outlive the document. Failures are the refusal texts of an unreadable PDF.
  static Result<std::unique_ptr<PdfDocument>> open(std::string_view bytes);
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  int page_count() const;
  // Width and height in points of page `page` (1-based) as shown; zero when it has none.
  std::pair<double, double> page_size(int page) const;

  // Text, words and lines of a page. A failure is the reason the page was given up, to follow
  // "Pagina N non indicizzata: ".
  Result<PageText> read(int page, const PageBudget& budget);
  // The page drawn at `dpi`. A failure is the reason, as for `read`.
  Result<PageImage> draw(int page, double dpi, PageColors colors, const PageBudget& budget);

 private:
  explicit PdfDocument(std::unique_ptr<PDFDoc> doc);
  std::unique_ptr<PDFDoc> doc_;
};

}  // namespace ts::extractor
