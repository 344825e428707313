// What one PDF page holds for table finding: its upright words with their boxes and the straight
// lines it draws. Coordinates are PDF points from the top-left corner of the page as it is shown
// (crop box, page rotation applied), y growing downwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ts::extractor {

struct PdfWord {
  std::string text;  // UTF-8
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double font_size = 0;
  bool bold = false;
  bool fixed_pitch = false;  // a typewriter face, whose spaces are as wide as its letters
  // Per character: the byte offset in `text` where it ends, and its left edge; `edges` has one
  // entry more, the right edge of the last character.
  std::vector<std::uint32_t> char_ends;
  std::vector<double> edges;

  double height() const { return y1 - y0; }
  double center_y() const { return (y0 + y1) / 2; }
};

// A straight horizontal or vertical line: a stroked segment, a side of a stroked rectangle or a
// thin filled rectangle.
struct PdfRule {
  bool horizontal = true;
  double at = 0;    // y of a horizontal rule, x of a vertical one
  double from = 0;  // its extent along the other axis
  double to = 0;
};

struct PdfPageLayout {
  double width = 0;
  double height = 0;
  std::vector<PdfWord> words;
  std::vector<PdfRule> rules;
  bool rules_cut = false;  // the page draws more lines than are kept (a drawing, not a table)
};

}  // namespace ts::extractor
