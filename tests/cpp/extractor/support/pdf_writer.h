// Small PDFs written by code for the tests: pages of text in a standard font, text and lines placed
// at given positions (tables), rotated pages, pages that are only an image (a scan), broken files
// and hostile ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ts::extractor::testing {

struct GrayImage {
  int width = 0;
  int height = 0;
  std::string pixels;  // width × height bytes, one per pixel
};

// Text placed on a page: UTF-8 (written in WinAnsi), Helvetica or Helvetica-Bold. Positions are
// points from the page's top-left corner, y downwards, to the baseline.
struct PdfText {
  double x = 0;
  double y = 0;
  std::string text;
  double size = 10;
  bool bold = false;
  bool right = false;  // x is where the text ends rather than where it starts
};

// A straight line stroked from (x0, y0) to (x1, y1), in the same coordinates.
struct PdfLine {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double width = 0.5;
};

struct PdfPage {
  std::vector<std::string> lines;  // Latin-1 text in Helvetica 14 pt
  std::vector<PdfText> texts;
  std::vector<PdfLine> rules;
  int rotate = 0;  // /Rotate of the page
  // Stored in landscape with /Rotate 90 and drawn so that it reads upright as shown; width and
  // height are then the size as shown, and positions are taken on the page as shown.
  bool turned = false;
  GrayImage scan;  // when set, the page is this image over the whole page
  double width = 595;
  double height = 842;
};

// Width in points of UTF-8 text in Helvetica (or its bold face) at `size`.
double text_width(const std::string& text, double size, bool bold = false);

struct PdfOptions {
  bool looping_xref = false;  // the cross reference's /Prev names itself
  bool encrypted = false;     // an /Encrypt dictionary with a user password
};

std::string make_pdf(const std::vector<PdfPage>& pages, const PdfOptions& options = {});

// Hostile PDFs. Each has one hostile page, or with `between_text` that page between two pages of
// plain text. The image bomb's text-less page draws a gray image of width × height pixels over
// the whole page from a few bytes of data; the form bomb's page draws forms that each draw the
// next one twice, `levels` deep (2^levels drawings of the last, which shows `leaf`, a content
// stream); the text bomb's page shows `characters` letters from a stream of a few kilobytes.
std::string make_image_bomb_pdf(long width, long height, bool between_text = false);
std::string make_form_bomb_pdf(int levels, const std::string& leaf, bool between_text = false);
std::string make_text_bomb_pdf(std::size_t characters, bool between_text = false);
// A page whose content stream is `blanks` spaces and nothing else, deflated to about a
// thousandth of that; with `in_form`, the blanks are a form that the page draws.
std::string make_blank_stream_pdf(std::uint64_t blanks, bool between_text = false,
                                  bool in_form = false);

// `pages` pages of `side` × `side` points without text, each drawing one shared content stream
// (a filled square): about 120 bytes a page, so that the input limit holds 400,000 of them.
std::string make_tiny_pages_pdf(int pages, double side = 1);

// `pages` pages, each one ruled table of `rows` × `columns` cells filling it, a number of a few
// digits in 2-point type in each cell: a sheet printed to fit one page, thousands of cells apart.
std::string make_dense_table_pdf(int pages, int rows = 200, int columns = 60);

// A page scanned at `dpi`: the text pages rendered by poppler as grayscale.
GrayImage scan_of(const std::string& pdf, int page, double dpi);

}  // namespace ts::extractor::testing
