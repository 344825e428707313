// Helpers that every table reader shares: whether the first row reads as a header, and the
// collection of a sparse sheet into a rectangle that starts at its first used row and column.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "extractor/model.h"

namespace ts::extractor {

// True for texts such as "12", "-3,5", "1.2E+3", "12%", "2024-01-31" or "10:30": values, not names.
bool looks_like_value(std::string_view text);

// The first row is a header when another row follows it, all its filled cells are names (not
// values), and either a row below holds a value or the names cover at least half the width.
bool detect_header(const std::vector<Row>& rows);

// Cells of one sheet in any order, 1-based row and column. Collection stops growing once the
// sheet can no longer fit the page's limits, so a hostile sheet costs bounded memory.
class SheetCollector {
 public:
  // Returns false once the sheet holds more cells than any table may keep.
  bool add(std::uint32_t row, std::uint32_t column, std::string value);
  // Room for about `cells` cells, so a large sheet is not copied as it grows.
  void reserve(std::size_t cells);
  bool truncated() const { return truncated_; }
  bool empty() const { return cells_.empty(); }
  // The used rectangle as rows of cells (nulls for blanks inside it), with its first row and
  // column. Rows and columns past the page's limits are left out (the caller warns).
  struct Rect {
    std::vector<Row> rows;
    std::uint32_t row_start = 1;
    std::uint32_t column_start = 1;
    bool rows_cut = false;
    bool columns_cut = false;
  };
  Rect build();  // moves the values out

 private:
  struct Entry {
    std::uint32_t row, column;
    std::string value;
  };
  std::vector<Entry> cells_;
  bool truncated_ = false;
};

// A sheet table with the origin the page needs for cell addresses.
Table sheet_table(std::string id, std::string method, const std::string& sheet_name,
                  SheetCollector::Rect rect, std::vector<Issue>& issues);

// Adds the table of the sheet at `position` (1-based) to `out`, with the warnings of its cuts;
// an empty sheet adds nothing.
void add_sheet_table(Extraction& out, SheetCollector& sheet, int position,
                     const std::string& method, const std::string& sheet_name);

}  // namespace ts::extractor
