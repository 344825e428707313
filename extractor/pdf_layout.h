// What one PDF page holds for table finding: its upright words with their boxes and the straight
// lines it draws. Coordinates are PDF points from the top-left corner of the page as it is shown
// (crop box, page rotation applied), y growing downwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ts::extractor {

struct PdfWord {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double font_size = 0;
  bool bold = false;
  bool fixed_pitch = false;  // a typewriter face, whose spaces are as wide as its letters
  // Where the word stands in its page's shared arrays (`PdfPageLayout`): its UTF-8 text in
  // `word_text`, and its characters in `char_ends` and `char_edges`. A page holds thousands of
  // words; one allocation for all of them instead of two or three for each.
  std::uint32_t text_at = 0, text_size = 0;
  std::uint32_t chars_at = 0, chars = 0;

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

// A blank the page draws as a character, upright: where it starts and ends, and its baseline.
// Most writers draw the blanks between words, and the one that ends a line broken between words.
struct PdfSpace {
  double x0 = 0, x1 = 0, y = 0;
};

struct PdfPageLayout {
  double width = 0;
  double height = 0;
  std::vector<PdfWord> words;
  // The words' texts one after the other; per character, the byte offset within its word's text
  // where it ends, and its left edge (the right edge of a word's last character is its x1).
  std::string word_text;
  std::vector<std::uint32_t> char_ends;
  std::vector<double> char_edges;
  std::vector<PdfSpace> spaces;  // in drawing order
  std::vector<PdfRule> rules;
  bool rules_cut = false;  // the page draws more lines than are kept (a drawing, not a table)

  std::string_view text_of(const PdfWord& w) const {
    return std::string_view(word_text).substr(w.text_at, w.text_size);
  }
};

}  // namespace ts::extractor
