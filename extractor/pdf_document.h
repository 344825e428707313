// PDF documents through poppler's core library. Every page is read or drawn under a time budget,
// a character budget, a pixel budget and a bound on its decoded content, so that one hostile page
// (forms that draw each other over and over, an image of a trillion pixels, a gigabyte of blanks
// behind a few kilobytes of compressed data) is given up with a reason instead of holding the
// run: the content streams a page draws are measured before poppler reads them, poppler checks
// the time between drawing operators, images are weighed before they are decoded, and a page too
// crowded for poppler's reading-order layout is laid out line by line instead.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "extractor/pdf_layout.h"

class Page;
class PDFDoc;
class SplashBitmap;

namespace ts::extractor {

// One page's allowance. Its time runs from when the budget is made, so the reading of a page and
// the drawing for its OCR share it: a page whose text pass used it all is not drawn as well.
struct PageBudget {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration time = std::chrono::seconds(3);
  // Characters drawn on one page; a real page holds a few thousand.
  std::size_t characters = 400'000;
  // Source pixels of all images one page draws; a 600 dpi A3 scan has 70 million.
  std::uint64_t image_pixels = 150'000'000;
  // Decoded bytes of the content streams the page draws (its own and its forms', each once). A
  // page of text takes kilobytes and a detailed drawing megabytes; past this poppler could not
  // read them within the time anyway, and blanks (which hold no operator, so the time is never
  // checked) would be read to their end.
  std::uint64_t content_bytes = 64ull << 20;
  // Separate runs of text (words or groups of words apart from the others: the cells of a table)
  // past which the page is laid out line by line: poppler's reading order compares its text
  // blocks pairwise, seconds for a page of ten thousand cells.
  std::size_t text_runs = 2'000;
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

enum class PageColors { Gray, Bgr };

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
  // "Pagina N non indicizzata: ". A crowded page's text comes line by line, top to bottom.
  Result<PageText> read(int page, const PageBudget& budget);
  // The page drawn at `dpi`. A failure is the reason, as for `read`.
  Result<PageImage> draw(int page, double dpi, PageColors colors, const PageBudget& budget);

 private:
  explicit PdfDocument(std::unique_ptr<PDFDoc> doc);
  // The reason page `p` may not be handed to poppler (its content past the budget), or nothing.
  std::optional<std::string> check_content(Page* p, const PageBudget& budget);

  std::unique_ptr<PDFDoc> doc_;
  // Decoded length of each content stream measured so far (at most the budget plus one), by
  // object: forms that every page draws are measured once.
  std::map<std::pair<int, int>, std::uint64_t> measured_;
};

}  // namespace ts::extractor
