/*
 * Reads word/document.xml as a stream of XML events in one pass, building tables and paragraph
 * texts. Open tables sit on a stack, innermost last, and each row's cells gather in TableBuild
 * until the row ends. close_row then turns them into a Row, padding horizontal merges and carrying
 * vertical ones down. A closed table goes through finish, and at the end all tables are sorted
 * back into the order they start.
 */
#include "extractor/docx.h"

#include <cstdlib>
#include <map>

#include "extractor/table_shape.h"

namespace ts::extractor {
namespace {

constexpr const char* kPart = "word/document.xml";

enum class VMerge { None, Restart, Continue };

struct CellBuild {
  std::string text;
  bool paragraph_seen = false;
  std::size_t span = 1;
  VMerge vmerge = VMerge::None;
};

struct TableBuild {
  std::string id;
  std::string parent;  // id of the table whose cell holds this one
  std::vector<Row> rows;
  std::vector<CellBuild> cells;  // of the row being read
  nlohmann::json spans = nlohmann::json::array();
  // Per grid column: the row and span entry of the vertical merge that is still open.
  std::map<std::size_t, std::size_t> open_vmerge;  // column → index in spans
};

// False when the document's cell budget ran out: the row is then dropped.
bool close_row(TableBuild& t, CellBudget& budget) {
  Row row;
  // r is the zero-based index of the new row. Span entries store row and column one-based, and
  // columns count the cells already pushed: after a first cell with span 3, the next cell sits in
  // column 4.
  const std::size_t r = t.rows.size();
  // Only merges continued in this row stay open. A grid column whose cell here is not a Continue
  // loses its merge, so a later Continue there repeats the value without growing any span.
  std::map<std::size_t, std::size_t> still_open;
  for (CellBuild& c : t.cells) {
    const std::size_t column = row.size();
    if (c.vmerge == VMerge::Continue && r > 0) {
      // The value of the merge's first cell, repeated so that the row reads whole.
      const Row& above = t.rows.back();
      // A Continue copies the cell above, which already holds the merge's value when that row was
      // a continuation too. So "A" restarted in row 1 reads "A" in rows 2 and 3, and its entry's
      // row_span reaches 3. A Continue in the first row is read as an ordinary cell.
      const Cell& value = column < above.size() ? above[column] : Cell();
      if (!budget.take(value ? value->size() : 0)) {
        // On an exhausted budget the pending cells are discarded, and false makes read_docx stop
        // reading.
        t.cells.clear();
        return false;
      }
      row.push_back(value);
      auto open = t.open_vmerge.find(column);
      if (open != t.open_vmerge.end()) {
        auto& span = t.spans[open->second];
        span["row_span"] = span["row_span"].get<std::size_t>() + 1;
        still_open[column] = open->second;
      }
    } else {
      if (!budget.take(c.text.size())) {
        t.cells.clear();
        return false;
      }
      row.push_back(c.text.empty() ? Cell() : Cell(c.text));
      // Only merged cells get an entry, starting with row_span 1; a restart also leaves it open
      // for the rows below.
      if (c.vmerge == VMerge::Restart || c.span > 1) {
        t.spans.push_back(
            {{"row", r + 1}, {"column", column + 1}, {"row_span", 1}, {"column_span", c.span}});
        if (c.vmerge == VMerge::Restart) still_open[column] = t.spans.size() - 1;
      }
    }
    // Covered grid columns become empty cells, each charged to the budget; no padding is added
    // once the row holds kMaxTableColumns cells.
    for (std::size_t k = 1; k < c.span && row.size() < kMaxTableColumns; ++k) {
      if (!budget.take(0)) {
        t.cells.clear();
        return false;
      }
      row.emplace_back();
    }
  }
  t.open_vmerge = std::move(still_open);
  t.rows.push_back(std::move(row));
  t.cells.clear();
  return true;
}

Table finish(TableBuild& t) {
  Table table;
  table.id = t.id;
  table.method = "docx_table";
  table.label = "Tabella " + t.id;
  table.origin.type = "table";
  table.origin.part = kPart;
  table.rows = std::move(t.rows);
  table.header = detect_header(table.rows);
  table.spans = std::move(t.spans);
  // A header of several rows (headings over sub-headings) reads as one.
  if (table.header) fold_header(table.rows, table.spans, header_depth(table.rows, table.spans));
  if (!t.parent.empty()) table.extra["parent"] = t.parent;
  return table;
}

}  // namespace

Extraction read_docx(Package& package, const Budget& budget) {
  Extraction out;
  out.format = "docx";
  Result<std::string> xml = package.read(kPart);
  if (!xml) {
    out.refusal = xml.error();
    return out;
  }
  XmlPullReader reader(*xml);
  std::vector<TableBuild> tables;  // open tables, innermost last
  std::vector<Table> finished;
  int table_count = 0;
  CellBudget cells;
  std::string paragraph;
  int paragraph_depth = 0, text_depth = 0, fallback_depth = 0;
  std::size_t events = 0;
  for (;;) {
    Result<XmlEvent> e = reader.next();
    if (!e) {
      // A parse error before any table has ended or any paragraph was kept refuses the document.
      // After that, the error is a warning and what was read stays.
      if (finished.empty() && out.texts.empty()) {
        out.refusal = "Documento Word danneggiato: " + e.error();
        return out;
      }
      out.issues.push_back(warning("document_damaged", "Documento Word danneggiato: " + e.error()));
      break;
    }
    if (e->kind == XmlEventKind::Eof) break;
    // The clock is read only when the low 20 bits of the event count are zero.
    if ((++events & 0xFFFFF) == 0 && budget.expired()) {
      out.issues.push_back(
          warning("time_budget", "Tempo di estrazione esaurito: parte finale non indicizzata"));
      break;
    }
    const std::string_view name = e->name;
    const bool start = e->kind == XmlEventKind::Start, empty = e->kind == XmlEventKind::Empty;
    const bool end = e->kind == XmlEventKind::End;
    // Alternative content repeats what its chosen branch says.
    if (name == "mc:Fallback") {
      if (start) ++fallback_depth;
      if (end) --fallback_depth;
      continue;
    }
    if (fallback_depth > 0) continue;
    // The last cell of the innermost table's current row, or null outside cells. After a nested
    // table ends, it is the outer table's cell again.
    CellBuild* cell =
        tables.empty() || tables.back().cells.empty() ? nullptr : &tables.back().cells.back();
    if (start && name == "w:tbl") {
      TableBuild t;
      t.id = "docx-table-" + std::to_string(++table_count);
      if (!tables.empty()) t.parent = tables.back().id;
      tables.push_back(std::move(t));
    } else if (end && name == "w:tbl" && !tables.empty()) {
      // A table ending with cells no </w:tr> closed still gets them as a last row. An exhausted
      // cell budget ends the loop.
      if (!tables.back().cells.empty() && !close_row(tables.back(), cells)) break;
      finished.push_back(finish(tables.back()));
      tables.pop_back();
    } else if (start && name == "w:tr" && !tables.empty()) {
      tables.back().cells.clear();
    } else if (end && name == "w:tr" && !tables.empty()) {
      if (!close_row(tables.back(), cells)) break;
    } else if (start && name == "w:tc" && !tables.empty()) {
      tables.back().cells.emplace_back();
    } else if (empty && name == "w:gridSpan" && cell) {
      auto v = xml_attribute(e->attributes, "w:val");
      // A missing w:val gives 1; a non-numeric one parses as 0 and is clamped up to 1.
      long n = v ? std::strtol(v->c_str(), nullptr, 10) : 1;
      cell->span = static_cast<std::size_t>(std::clamp<long>(n, 1, 1000));
    } else if (empty && name == "w:vMerge" && cell) {
      auto v = xml_attribute(e->attributes, "w:val");
      cell->vmerge =
          v == std::optional<std::string>("restart") ? VMerge::Restart : VMerge::Continue;
    } else if (start && name == "w:p") {
      // Nested paragraphs join the outer one: only the outermost start clears the buffer, and only
      // its end hands the text on.
      if (paragraph_depth++ == 0) paragraph.clear();
    } else if (end && name == "w:p" && paragraph_depth > 0) {
      if (--paragraph_depth == 0) {
        if (cell) {
          if (cell->paragraph_seen) cell->text.push_back('\n');
          cell->text += paragraph;
          cell->paragraph_seen = true;
        } else if (tables.empty() && paragraph.find_first_not_of(" \t\n\r") != std::string::npos) {
          TextBlock block;
          block.content = paragraph;
          block.origin.type = "paragraph";
          block.origin.part = kPart;
          block.method = "docx_paragraph";
          out.texts.push_back(std::move(block));
        }
      }
    } else if (start && name == "w:t") {
      ++text_depth;
    } else if (end && name == "w:t") {
      --text_depth;
    } else if (empty && name == "w:tab" && paragraph_depth > 0) {
      paragraph.push_back('\t');
    } else if (empty && (name == "w:br" || name == "w:cr") && paragraph_depth > 0) {
      paragraph.push_back('\n');
    } else if (text_depth > 0 && paragraph_depth > 0) {
      append_xml_text(paragraph, *e);
    }
  }
  if (cells.report()) {
    out.issues.push_back(cell_budget_warning("Tabella " + tables.back().id));
    // The tables the cut fell in keep the rows read so far.
    for (TableBuild& t : tables) finished.push_back(finish(t));
  }
  // Tables in the order they start in the document: outer before the ones nested in them.
  std::sort(finished.begin(), finished.end(), [](const Table& a, const Table& b) {
    // "docx-table-" is 11 characters, so the number after it compares as an integer: table 10
    // sorts after table 9. Tables end inner before outer, so without this a nested table would
    // come before its parent.
    return std::stoi(a.id.substr(11)) < std::stoi(b.id.substr(11));
  });
  for (Table& t : finished)
    if (!t.rows.empty()) out.tables.push_back(std::move(t));
  return out;
}

}  // namespace ts::extractor
