// Helpers that every table reader shares: whether the first row reads as a header, and the
// collection of a sparse sheet into a rectangle that starts at its first used row and column.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "extractor/model.h"

namespace ts::extractor {

// True for texts such as "12", "-3,5", "1.2E+3", "12%", "2024-01-31" or "10:30": values, not names.
bool looks_like_value(std::string_view text);

// True for a row with at least one filled cell whose filled cells are all names, none a value.
bool names_only(const Row& row);

// The first row is a header when another row follows it, all its filled cells are names (not
// values), and either a row below holds a value or the names cover at least half the width.
bool detect_header(const std::vector<Row>& rows);

// The number of leading rows that form the header of a table whose first `depth` rows do (one, or
// more where the layout already told). A row below joins while a header cell spanning columns
// stands right over it, it holds names only, and a header cell runs down beside it or values
// follow under it; three header rows at most, and one row at least is left for the data. `spans`
// are {row, column, row_span, column_span}, 1-based.
std::size_t header_depth(const std::vector<Row>& rows, const nlohmann::json& spans,
                         std::size_t depth = 1);

// Folds the first `depth` rows into one header row whose labels name every level, top to bottom:
// "Importi · Imponibile" under a heading "Importi" that spans two columns, "Articolo" once for a
// heading that runs down over every level. The spans inside the header go, the others move up
// with their rows.
void fold_header(std::vector<Row>& rows, nlohmann::json& spans, std::size_t depth);

// What one document may materialise in cells over all its tables. An answer holds at most 24 MiB
// and a cell takes several bytes of it: cells and cell text past these bounds could not reach the
// page, however they were made (one shared string referenced by every cell, a cell repeated a
// million times). The readers stop collecting at the bound and say so.
inline constexpr std::size_t kMaxDocumentCellText = 32u << 20;
inline constexpr std::size_t kMaxDocumentCells = 4'000'000;

class CellBudget {
 public:
  // Room for one more cell of `bytes` of text; false, from then on, once the document's cells or
  // cell text are spent.
  bool take(std::size_t bytes) {
    if (spent_ || cells_ >= kMaxDocumentCells || bytes > kMaxDocumentCellText - text_) {
      spent_ = true;
      return false;
    }
    ++cells_;
    text_ += bytes;
    return true;
  }
  bool spent() const { return spent_; }
  // The warning of the cut, given once to the first caller after the budget ran out.
  bool report() {
    if (!spent_ || reported_) return false;
    reported_ = true;
    return true;
  }

 private:
  std::size_t cells_ = 0;
  std::size_t text_ = 0;
  bool spent_ = false;
  bool reported_ = false;
};

// The shared strings of a workbook in one block of text: a string costs its bytes and four more,
// so a table of millions of tiny strings stays small.
class StringTable {
 public:
  // False, and nothing kept, once the block would pass 4 GiB.
  bool add(std::string_view text) {
    if (text.size() > UINT32_MAX - text_.size()) return false;
    text_.append(text);
    ends_.push_back(static_cast<std::uint32_t>(text_.size()));
    return true;
  }
  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t i) const {
    const std::uint32_t begin = i ? ends_[i - 1] : 0;
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }

 private:
  std::string text_;
  std::vector<std::uint32_t> ends_;
};

// The warning of a document whose cells went past the budget, naming where the cut fell.
Issue cell_budget_warning(const std::string& label);

// Cells of one sheet in any order, 1-based row and column. Collection stops growing once the
// sheet can no longer fit the page's limits, or the document's cells their budget, so a hostile
// sheet costs bounded memory.
class SheetCollector {
 public:
  explicit SheetCollector(CellBudget& budget) : budget_(&budget) {}
  // Returns false once the sheet holds more cells than any table may keep, or the document's
  // budget is spent.
  bool add(std::uint32_t row, std::uint32_t column, std::string value);
  // Room for about `cells` cells, should they come out of order.
  void reserve(std::size_t cells) { reserve_ = cells; }
  bool truncated() const { return truncated_; }
  CellBudget& budget() const { return *budget_; }
  bool empty() const { return rows_.empty() && cells_.empty(); }
  // The used rectangle as rows of cells (nulls for blanks inside it), with its first row and
  // column. Rows and columns past the page's limits are left out (the caller warns).
  struct Rect {
    std::vector<Row> rows;
    std::uint32_t row_start = 1;
    std::uint32_t column_start = 1;
    bool rows_cut = false;
    bool columns_cut = false;
    bool cells_cut = false;  // rows × widest row past the cell limit: the last rows left out
  };
  Rect build();  // moves the values out

 private:
  // Cells that come row by row, each row's columns ascending (as the spreadsheet formats store
  // them), go straight into their row. The first cell out of that order moves them all to
  // `cells_`, which takes any order.
  struct OrderedRow {
    std::uint32_t row;
    std::uint32_t first_column;
    Row cells;  // from first_column on, blanks between filled cells included
  };
  struct Entry {
    std::uint32_t row, column;
    std::string value;
  };
  void leave_order();
  Rect build_ordered();
  Rect build_entries();

  CellBudget* budget_;
  std::size_t reserve_ = 0;
  bool ordered_ = true;
  std::vector<OrderedRow> rows_;
  std::vector<Entry> cells_;
  std::size_t filled_ = 0;
  std::size_t slots_ = 0;  // cells of rows_, blanks included
  bool rows_cut_ = false, columns_cut_ = false, cells_cut_ = false;
  bool truncated_ = false;
};

// A sheet table with the origin the page needs for cell addresses.
Table sheet_table(std::string id, std::string method, const std::string& sheet_name,
                  SheetCollector::Rect rect, std::vector<Issue>& issues);

// Adds the table of the sheet at `position` (1-based) to `out`, with the warnings of its cuts
// (the document's cell budget included); an empty sheet adds nothing.
void add_sheet_table(Extraction& out, SheetCollector& sheet, int position,
                     const std::string& method, const std::string& sheet_name);

}  // namespace ts::extractor
