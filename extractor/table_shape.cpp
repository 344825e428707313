#include "extractor/table_shape.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "extractor/limits.h"

namespace ts::extractor {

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

void SheetCollector::reserve(std::size_t cells) {
  cells_.reserve(std::min(cells, kMaxTableCells));
}

bool SheetCollector::add(std::uint32_t row, std::uint32_t column, std::string value) {
  if (row == 0 || column == 0) return true;
  // More filled cells than any table keeps: the rest is cut, and said so.
  if (cells_.size() >= kMaxTableCells) {
    truncated_ = true;
    return false;
  }
  cells_.push_back(Entry{row, column, std::move(value)});
  return true;
}

SheetCollector::Rect SheetCollector::build() {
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
  rect.rows.resize(max_row - min_row + 1);
  // Every row gets its final width at once rather than growing cell by cell.
  std::vector<std::uint32_t> widths(rect.rows.size(), 0);
  for (const Entry& e : cells_) {
    if (e.row > max_row || e.column > max_col) continue;
    std::uint32_t& w = widths[e.row - min_row];
    w = std::max(w, e.column - min_col + 1);
  }
  for (std::size_t r = 0; r < rect.rows.size(); ++r) rect.rows[r].resize(widths[r]);
  for (Entry& e : cells_) {
    if (e.row > max_row || e.column > max_col) continue;
    rect.rows[e.row - min_row][e.column - min_col] = std::move(e.value);  // the last one wins
  }
  cells_.clear();
  return rect;
}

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
  table.rows = std::move(rect.rows);
  table.header = detect_header(table.rows);
  return table;
}

void add_sheet_table(Extraction& out, SheetCollector& sheet, int position,
                     const std::string& method, const std::string& sheet_name) {
  if (sheet.empty()) return;
  Table table = sheet_table("sheet-" + std::to_string(position), method, sheet_name,
                            sheet.build(), out.issues);
  if (sheet.truncated())
    out.issues.push_back(warning("table_truncated",
                                 table.label + ": oltre 2000000 celle, le successive non sono "
                                               "indicizzate"));
  out.tables.push_back(std::move(table));
}

}  // namespace ts::extractor
