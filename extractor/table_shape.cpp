/*
 * Shapes tables for the answer. looks_like_value, detect_header and names_only sort cell text into
 * values and names to decide which rows form a header. header_depth and fold_header extend that
 * header over rows joined by merged cells, fold it into one row and renumber the spans to match.
 * SheetCollector gathers spreadsheet cells as they arrive, in dense rows while input stays in row
 * order and in a flat list once it does not. build then cuts the result to the row, column and
 * cell limits and records each cut, which sheet_table and add_sheet_table report as warnings on
 * the finished Table.
 */
#include "extractor/table_shape.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

#include "extractor/limits.h"

namespace ts::extractor {

// After trimming, returns true for the four boolean words, or for text made only of digits and
// number punctuation that contains at least one digit. Examples: "12,5 %" is a value; "-" is not,
// having no digit; "A1" is not.
bool looks_like_value(std::string_view t) {
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  if (t.empty()) return false;
  if (t == "TRUE" || t == "FALSE" || t == "VERO" || t == "FALSO") return true;
  std::size_t digits = 0;
  for (char c : t) {
    if (std::isdigit(static_cast<unsigned char>(c)))
      ++digits;
    else if (!std::strchr("+-.,:/%E e€$", c))
      return false;
  }
  return digits > 0;
}

// Returns true when there are at least two rows and the first row has one or more filled cells,
// none of them a value. It also needs either a value somewhere in rows 1 to 49, or a first row
// that fills at least half of the widest row. Example: 3 filled cells against a width of 5 gives 6
// >= 5, so the result is true.
bool detect_header(const std::vector<Row>& rows) {
  if (rows.size() < 2) return false;
  const Row& first = rows.front();
  std::size_t width = 0;
  for (const Row& r : rows) width = std::max(width, r.size());
  std::size_t filled = 0;
  for (const Cell& c : first) {
    if (!c || c->empty()) continue;
    if (looks_like_value(*c)) return false;
    ++filled;
  }
  if (filled == 0) return false;
  bool value_below = false;
  for (std::size_t i = 1; i < rows.size() && i < 50 && !value_below; ++i)
    for (const Cell& c : rows[i])
      if (c && looks_like_value(*c)) value_below = true;
  return value_below || filled * 2 >= width;
}

// An empty row yields false, as does any row holding a value.
bool names_only(const Row& row) {
  bool any = false;
  for (const Cell& c : row) {
    if (!c || c->empty()) continue;
    if (looks_like_value(*c)) return false;
    any = true;
  }
  return any;
}

namespace {

// The span's rows are 0-based and inclusive; column is 0-based, and columns is the number of
// columns covered.
struct SpanRows {
  std::size_t first, last;  // 0-based rows
  std::size_t column, columns;
};

// Spans are stored 1-based with counts. For example, row 2 with row_span 3 becomes first 1 and
// last 3.
SpanRows span_rows(const nlohmann::json& s) {
  const std::size_t row = s["row"].get<std::size_t>() - 1;
  return {row, row + s["row_span"].get<std::size_t>() - 1, s["column"].get<std::size_t>() - 1,
          s["column_span"].get<std::size_t>()};
}

}  // namespace

// Grows a header of depth rows one row at a time, up to 3 rows, always leaving at least one row
// below it. A depth of 0 stays 0. The next row joins only if it holds names alone and a span wider
// than one column ends just above it. It must also either be reached by a span running down from
// above, or have values in the 49 rows that follow.
std::size_t header_depth(const std::vector<Row>& rows, const nlohmann::json& spans,
                         std::size_t depth) {
  constexpr std::size_t kMostHeaderRows = 3;
  while (depth > 0 && depth < kMostHeaderRows && depth + 1 < rows.size()) {
    bool spanned_over = false, runs_down = false;
    for (const auto& s : spans) {
      const SpanRows span = span_rows(s);
      spanned_over = spanned_over || (span.last + 1 == depth && span.columns > 1);
      runs_down = runs_down || (span.first < depth && span.last >= depth);
    }
    if (!spanned_over || !names_only(rows[depth])) break;
    bool values_below = false;
    for (std::size_t r = depth + 1; r < rows.size() && r < depth + 50 && !values_below; ++r)
      for (const Cell& c : rows[r])
        if (c && looks_like_value(*c)) values_below = true;
    if (!runs_down && !values_below) break;
    ++depth;
  }
  return depth;
}

// Folds the first depth rows into row 0. Each column's label joins the distinct texts of that
// column from top to bottom with " · ", then rows 1 to depth-1 are removed and the spans
// renumbered. Spans that end inside the header are dropped; spans that start inside it now start
// at row 1. Example: with depth 2, a span over 0-based rows 0 to 3 becomes row 1 with row_span 3.
void fold_header(std::vector<Row>& rows, nlohmann::json& spans, std::size_t depth) {
  depth = std::min(depth, rows.size());
  if (depth < 2) return;
  std::size_t width = 0;
  for (std::size_t r = 0; r < depth; ++r) width = std::max(width, rows[r].size());
  // Each cell of the header with the text it shows: its own, or that of the merged cell that
  // covers it.
  std::vector<const std::string*> shown(depth * width, nullptr);
  for (std::size_t r = 0; r < depth; ++r)
    for (std::size_t c = 0; c < rows[r].size(); ++c)
      if (rows[r][c] && !rows[r][c]->empty()) shown[r * width + c] = &*rows[r][c];
  // A merged cell lends its text to every header cell it covers, but never replaces a cell's own
  // text.
  for (const auto& s : spans) {
    const SpanRows span = span_rows(s);
    if (span.first >= depth || span.column >= rows[span.first].size()) continue;
    const Cell& text = rows[span.first][span.column];
    if (!text || text->empty()) continue;
    const std::size_t last_row = std::min(span.last, depth - 1);
    const std::size_t last_column = std::min(span.column + span.columns, width);
    for (std::size_t r = span.first; r <= last_row; ++r)
      for (std::size_t c = span.column; c < last_column; ++c)
        if (!shown[r * width + c]) shown[r * width + c] = &*text;
  }
  Row header(width);
  for (std::size_t c = 0; c < width; ++c) {
    std::string label;
    const std::string* last = nullptr;
    for (std::size_t r = 0; r < depth; ++r) {
      const std::string* text = shown[r * width + c];
      // Compares text by content, so a cell repeated down a row span appears only once in the
      // label.
      if (!text || (last && *text == *last)) continue;
      if (!label.empty()) label += " \xC2\xB7 ";  // " · "
      label += *text;
      last = text;
    }
    if (!label.empty()) header[c] = std::move(label);
  }
  rows.erase(rows.begin() + 1, rows.begin() + static_cast<std::ptrdiff_t>(depth));
  rows.front() = std::move(header);
  nlohmann::json moved = nlohmann::json::array();
  for (auto s : spans) {
    const SpanRows span = span_rows(s);
    if (span.last < depth) continue;
    const std::size_t first = span.first < depth ? 0 : span.first - depth + 1;
    s["row"] = first + 1;
    s["row_span"] = span.last - depth + 1 - first + 1;
    moved.push_back(std::move(s));
  }
  spans = std::move(moved);
}

// Returns false when collecting should stop, either at the cell cap or when the text budget
// refuses the value. Ignored cells, including any with row or column 0, return true. While cells
// arrive row by row with rising columns, they go into dense rows.
bool SheetCollector::add(std::uint32_t row, std::uint32_t column, std::string value) {
  if (row == 0 || column == 0) return true;
  // More filled cells than any table keeps: the rest is cut, and said so.
  if (filled_ >= kMaxTableCells) {
    truncated_ = true;
    return false;
  }
  if (!budget_->take(value.size())) return false;
  ++filled_;
  if (ordered_) {
    if (rows_.empty() || row > rows_.back().row) {
      // Rows past the page's limit are cut, however the first rows end up placed.
      if (!rows_.empty() && row - rows_.front().row >= kMaxTableRows) {
        rows_cut_ = true;
        return true;
      }
      // Rows of a sheet tend to be alike: room for as many cells as the row before holds.
      const std::size_t room = rows_.empty() ? 1 : rows_.back().cells.size();
      rows_.push_back(OrderedRow{row, column, {}});
      rows_.back().cells.reserve(room);
      rows_.back().cells.push_back(std::move(value));
      ++slots_;
      return true;
    }
    OrderedRow& last = rows_.back();
    // The column that would directly follow the row's last cell. It is computed in 64 bits so that
    // first_column plus the cell count cannot wrap.
    const std::uint64_t next = std::uint64_t{last.first_column} + last.cells.size();
    // Example: a row starting at column 3 and holding 2 cells expects column 5 next. A cell at
    // column 7 therefore adds 2 blanks and then the value.
    if (row == last.row && column >= next) {
      if (column - last.first_column >= kMaxTableColumns) {
        columns_cut_ = true;
        return true;
      }
      const std::size_t blanks = column - next;
      // Blanks too count towards the cells a table may hold: once the rows hold more, no later
      // row could be kept (the rows kept are fewer than those held).
      if (slots_ + blanks + 1 > kMaxTableCells) {
        cells_cut_ = true;
        return false;
      }
      last.cells.resize(last.cells.size() + blanks);
      last.cells.push_back(std::move(value));
      slots_ += blanks + 1;
      return true;
    }
    // A cell in an earlier row, or at a column not past the row's end, ends ordered mode for good.
    leave_order();
  }
  cells_.push_back(Entry{row, column, std::move(value)});
  return true;
}

// Moves only the filled cells into the entry list and drops the blanks. It reserves room for at
// least the cells seen so far, capped at kMaxTableCells, and then frees the rows.
void SheetCollector::leave_order() {
  cells_.reserve(std::min(std::max(reserve_, filled_), kMaxTableCells));
  for (OrderedRow& r : rows_)
    for (std::size_t i = 0; i < r.cells.size(); ++i)
      if (r.cells[i])
        cells_.push_back(
            Entry{r.row, r.first_column + static_cast<std::uint32_t>(i), std::move(*r.cells[i])});
  std::vector<OrderedRow>().swap(rows_);
  ordered_ = false;
}

// The flags set while collecting are OR-ed into those that the build itself sets.
SheetCollector::Rect SheetCollector::build() {
  Rect rect = ordered_ ? build_ordered() : build_entries();
  rect.rows_cut |= rows_cut_;
  rect.columns_cut |= columns_cut_;
  rect.cells_cut |= cells_cut_;
  return rect;
}

// Rows are placed relative to the first row's number and the smallest first column across rows; a
// gap in row numbers becomes an empty row. Rows are kept only while kept times widest stays within
// kMaxTableCells, and rows after that are dropped.
SheetCollector::Rect SheetCollector::build_ordered() {
  Rect rect;
  if (rows_.empty()) return rect;
  const std::uint32_t min_row = rows_.front().row;
  std::uint32_t min_col = UINT32_MAX;
  for (const OrderedRow& r : rows_) min_col = std::min(min_col, r.first_column);
  // Each row placed from the first column, within the column limit, without blanks at its end.
  auto kept_cells = [&](const OrderedRow& r, std::size_t& offset) {
    offset = r.first_column - min_col;
    if (offset >= kMaxTableColumns) return std::size_t{0};
    std::size_t keep = std::min(r.cells.size(), kMaxTableColumns - offset);
    while (keep > 0 && !r.cells[keep - 1]) --keep;
    return keep;
  };
  std::size_t widest = 0, offset = 0;
  for (const OrderedRow& r : rows_) {
    const std::size_t keep = kept_cells(r, offset);
    if (keep < r.cells.size()) rect.columns_cut = true;
    if (keep) widest = std::max(widest, offset + keep);
  }
  const std::size_t total = rows_.back().row - min_row + 1;
  const std::size_t kept = std::min(total, kMaxTableCells / std::max<std::size_t>(widest, 1));
  rect.cells_cut = kept < total;
  rect.row_start = min_row;
  rect.column_start = min_col;
  rect.rows.resize(kept);
  for (OrderedRow& r : rows_) {
    if (r.row - min_row >= kept) break;
    const std::size_t keep = kept_cells(r, offset);
    if (keep == 0) continue;
    Row& out = rect.rows[r.row - min_row];
    // A row that already starts at the first column and loses no cells is moved whole instead of
    // copied.
    if (offset == 0 && keep == r.cells.size()) {
      out = std::move(r.cells);
      continue;
    }
    out.reserve(offset + keep);
    out.resize(offset);
    out.insert(out.end(), std::make_move_iterator(r.cells.begin()),
               std::make_move_iterator(r.cells.begin() + static_cast<std::ptrdiff_t>(keep)));
  }
  std::vector<OrderedRow>().swap(rows_);
  return rect;
}

// The first pass finds the corner and bounds, skipping cells past the row and column limits.
// Per-row widths then decide how many rows fit under the cell cap. When two entries share a
// position, the later one is kept.
SheetCollector::Rect SheetCollector::build_entries() {
  Rect rect;
  if (cells_.empty()) return rect;
  std::uint32_t min_row = UINT32_MAX, min_col = UINT32_MAX;
  for (const Entry& e : cells_) {
    min_row = std::min(min_row, e.row);
    min_col = std::min(min_col, e.column);
  }
  std::uint32_t max_row = min_row, max_col = min_col;
  for (const Entry& e : cells_) {
    if (e.row - min_row >= kMaxTableRows) {
      rect.rows_cut = true;
      continue;
    }
    if (e.column - min_col >= kMaxTableColumns) {
      rect.columns_cut = true;
      continue;
    }
    max_row = std::max(max_row, e.row);
    max_col = std::max(max_col, e.column);
  }
  rect.row_start = min_row;
  rect.column_start = min_col;
  // Each row's width, then as many rows as the cell limit lets the widest row have: padding a
  // far cell's row is never materialised past what the page keeps.
  std::vector<std::uint32_t> widths(max_row - min_row + 1, 0);
  for (const Entry& e : cells_) {
    if (e.row > max_row || e.column > max_col) continue;
    std::uint32_t& w = widths[e.row - min_row];
    w = std::max(w, e.column - min_col + 1);
  }
  const std::size_t widest = *std::max_element(widths.begin(), widths.end());
  const std::size_t kept =
      std::min(widths.size(), kMaxTableCells / std::max<std::size_t>(widest, 1));
  rect.cells_cut = kept < widths.size();
  rect.rows.resize(kept);
  for (std::size_t r = 0; r < kept; ++r) rect.rows[r].resize(widths[r]);
  for (Entry& e : cells_) {
    if (e.row > max_row || e.column > max_col || e.row - min_row >= kept) continue;
    rect.rows[e.row - min_row][e.column - min_col] = std::move(e.value);  // the last one wins
  }
  std::vector<Entry>().swap(cells_);
  return rect;
}

// The limits named in the text are those the warning reports; any table that hit the budget uses
// it.
Issue cell_budget_warning(const std::string& label) {
  return warning("table_truncated",
                 label +
                     ": celle del documento oltre il limite (32 MiB di testo o 4000000 celle), "
                     "le successive non sono indicizzate");
}

// The origin records the sheet and the first row and column of the rectangle. Each kind of cut
// adds its own warning. The header flag comes from detect_header on the rows as they were kept.
Table sheet_table(std::string id, std::string method, const std::string& sheet_name,
                  SheetCollector::Rect rect, std::vector<Issue>& issues) {
  Table table;
  table.id = std::move(id);
  table.method = std::move(method);
  table.label = "Foglio " + sheet_name;
  table.origin.type = "sheet";
  table.origin.sheet = sheet_name;
  table.origin.row_start = rect.row_start;
  table.origin.column_start = rect.column_start;
  if (rect.rows_cut)
    issues.push_back(warning("table_truncated", table.label +
                                                    ": oltre 100000 righe, le successive non "
                                                    "sono indicizzate"));
  if (rect.columns_cut)
    issues.push_back(warning("table_truncated", table.label +
                                                    ": oltre 16384 colonne, le successive non "
                                                    "sono indicizzate"));
  if (rect.cells_cut)
    issues.push_back(warning("table_truncated",
                             table.label + ": oltre 2000000 celle, righe finali non indicizzate"));
  table.rows = std::move(rect.rows);
  table.header = detect_header(table.rows);
  return table;
}

// A budget overrun is reported even for a sheet with no cells. Cells refused at the cell cap add a
// further warning after the table is built. The table id uses the position it is given.
void add_sheet_table(Extraction& out, SheetCollector& sheet, int position,
                     const std::string& method, const std::string& sheet_name) {
  if (sheet.budget().report()) out.issues.push_back(cell_budget_warning("Foglio " + sheet_name));
  if (sheet.empty()) return;
  Table table = sheet_table("sheet-" + std::to_string(position), method, sheet_name, sheet.build(),
                            out.issues);
  if (sheet.truncated())
    out.issues.push_back(
        warning("table_truncated", table.label + ": oltre 2000000 celle, le successive non sono "
                                                 "indicizzate"));
  out.tables.push_back(std::move(table));
}

}  // namespace ts::extractor
