// Small PDFs written by code for the tests: pages of text in a standard font, rotated pages, pages
// that are only an image (a scan), and broken files.
#pragma once

#include <string>
#include <vector>

namespace ts::extractor::testing {

struct GrayImage {
  int width = 0;
  int height = 0;
  std::string pixels;  // width × height bytes, one per pixel
};

struct PdfPage {
  std::vector<std::string> lines;  // Latin-1 text in Helvetica 14 pt
  int rotate = 0;                   // /Rotate of the page
  GrayImage scan;                   // when set, the page is this image over the whole page
  double width = 595;
  double height = 842;
};

struct PdfOptions {
  bool looping_xref = false;  // the cross reference's /Prev names itself
  bool encrypted = false;     // an /Encrypt dictionary with a user password
};

std::string make_pdf(const std::vector<PdfPage>& pages, const PdfOptions& options = {});

// A page scanned at `dpi`: the text pages rendered by poppler as grayscale.
GrayImage scan_of(const std::string& pdf, int page, double dpi);

}  // namespace ts::extractor::testing
