#include "extractor/answer.h"

#include "base/json.h"

#include <algorithm>
#include <optional>

#include "extractor/limits.h"
#include "extractor/text_encoding.h"

namespace ts::extractor {
namespace {

using nlohmann::json;

std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool is_blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
}

json issue_json(const Issue& issue) {
  return json{{"code", issue.code}, {"level", issue.level}, {"message", issue.message}};
}

// Rows are the bulk of a large answer: they are written straight to text rather than through a
// JSON tree of a million small values.
void append_row(std::string& out, const Row& row) {
  out.push_back('[');
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i) out.push_back(',');
    if (!row[i]) {
      out += "null";
    } else if (is_valid_utf8(*row[i])) {
      append_json_string(out, *row[i]);
    } else {
      append_json_string(out, repair_utf8(*row[i]));
    }
  }
  out.push_back(']');
}

std::size_t row_size(const Row& row) {
  std::string text;
  append_row(text, row);
  return text.size();
}

// The rows of table `index` stand in the tree as this marker text until the tree is written.
std::string rows_marker(std::size_t index) {
  return "\x01rows-" + std::to_string(index) + "\x01";
}

json table_json(const Table& table, std::size_t index) {
  json out = table.extra;
  out["id"] = table.id;
  out["method"] = table.method;
  out["header"] = table.header;
  out["origin"] = origin_json(table.origin);
  out["rows"] = rows_marker(index);
  out["spans"] = table.spans;
  if (!table.pages.empty()) out["pages"] = table.pages;
  return out;
}

// A text's content stands in the tree as this marker until the tree is written: page texts are
// most of a PDF's answer, and written straight out they need no second pass over their bytes.
std::string text_marker(std::size_t index) {
  return "\x01text-" + std::to_string(index) + "\x01";
}

json text_json(const TextBlock& text, std::optional<std::size_t> marker = std::nullopt) {
  json out{{"content", marker ? text_marker(*marker) : text.content},
           {"origin", origin_json(text.origin)}};
  if (!text.method.empty()) out["method"] = text.method;
  if (!text.geometry.is_null()) out["geometry"] = text.geometry;
  return out;
}

bool has_content(const Extraction& e) {
  for (const Table& t : e.tables)
    if (!t.rows.empty()) return true;
  for (const TextBlock& t : e.texts)
    if (!is_blank(t.content)) return true;
  return false;
}

std::string table_label(const Table& table, std::size_t position) {
  return table.label.empty() ? "Tabella " + std::to_string(position + 1) : table.label;
}

// Drops the last rows of the largest tables, and then the last texts, until `excess` bytes of
// serialised answer are gone. Sizes are measured on the serialised rows, so the estimate is exact
// up to the commas between them.
void cut_to_size(Extraction& e, std::size_t excess) {
  std::vector<std::vector<std::size_t>> row_sizes(e.tables.size());
  std::vector<std::size_t> table_bytes(e.tables.size(), 0);
  for (std::size_t t = 0; t < e.tables.size(); ++t) {
    for (const Row& row : e.tables[t].rows) {
      row_sizes[t].push_back(row_size(row) + 1);
      table_bytes[t] += row_sizes[t].back();
    }
  }
  std::vector<bool> cut(e.tables.size(), false);
  while (excess > 0) {
    auto largest = std::max_element(table_bytes.begin(), table_bytes.end());
    if (largest == table_bytes.end() || *largest == 0) break;
    std::size_t t = static_cast<std::size_t>(largest - table_bytes.begin());
    std::size_t freed = row_sizes[t].back();
    row_sizes[t].pop_back();
    e.tables[t].rows.pop_back();
    table_bytes[t] -= freed;
    cut[t] = true;
    excess = freed >= excess ? 0 : excess - freed;
  }
  for (std::size_t t = 0; t < e.tables.size(); ++t) {
    if (cut[t])
      e.issues.push_back(warning("output_truncated", table_label(e.tables[t], t) +
                                                         ": risultato oltre 24 MiB, righe finali "
                                                         "non indicizzate"));
  }
  bool texts_cut = false;
  while (excess > 0 && !e.texts.empty()) {
    std::size_t freed = dump(text_json(e.texts.back())).size() + 1;
    e.texts.pop_back();
    texts_cut = true;
    excess = freed >= excess ? 0 : excess - freed;
  }
  if (texts_cut)
    e.issues.push_back(
        warning("output_truncated", "Testo oltre 24 MiB: parte finale non indicizzata"));
}

json answer_json(const Extraction& e, const std::string& filename, const std::string& sha256) {
  json out = e.extra;
  out["filename"] = filename;
  out["sha256"] = sha256;
  out["format"] = e.format;
  json issues = json::array();
  if (e.refusal) {
    out["status"] = "error";
    issues.push_back(issue_json(Issue{"unreadable", "error", *e.refusal}));
  } else if (!has_content(e)) {
    out["status"] = "empty";
    issues.push_back(
        issue_json(Issue{"no_content", "error", "Nessun testo o tabella leggibile nel documento"}));
  } else {
    out["status"] = "ok";
  }
  for (const Issue& issue : e.issues) issues.push_back(issue_json(issue));
  out["issues"] = std::move(issues);
  json tables = json::array();
  json texts = json::array();
  if (!e.refusal) {
    for (std::size_t i = 0; i < e.tables.size(); ++i)
      if (!e.tables[i].rows.empty()) tables.push_back(table_json(e.tables[i], i));
    for (std::size_t i = 0; i < e.texts.size(); ++i) texts.push_back(text_json(e.texts[i], i));
  }
  out["tables"] = std::move(tables);
  out["texts"] = std::move(texts);
  return out;
}

// The answer tree written out, with each table's rows and each text's content in place of its
// marker. The search is for the member `"rows":<marker>` or `"content":<marker>` with its quotes
// unescaped, which no document text can produce; tables come before texts in the tree.
std::string write_answer(const Extraction& e, const std::string& filename,
                         const std::string& sha256) {
  std::string skeleton = dump(answer_json(e, filename, sha256));
  std::size_t estimate = skeleton.size();
  for (const Table& t : e.tables)
    for (const Row& row : t.rows)
      for (const Cell& cell : row) estimate += 5 + (cell ? cell->size() : 0);
  for (const TextBlock& t : e.texts) estimate += t.content.size();
  std::string out;
  out.reserve(estimate + estimate / 16);
  std::size_t at = 0;
  for (std::size_t i = 0; i < e.tables.size(); ++i) {
    if (e.tables[i].rows.empty()) continue;
    const std::string marker = dump(json(rows_marker(i)));
    std::size_t found = skeleton.find("\"rows\":" + marker, at);
    if (found == std::string::npos) continue;
    found += 7;
    out.append(skeleton, at, found - at);
    out.push_back('[');
    for (std::size_t r = 0; r < e.tables[i].rows.size(); ++r) {
      if (r) out.push_back(',');
      append_row(out, e.tables[i].rows[r]);
    }
    out.push_back(']');
    at = found + marker.size();
  }
  for (std::size_t i = 0; i < e.texts.size(); ++i) {
    const std::string marker = dump(json(text_marker(i)));
    std::size_t found = skeleton.find("\"content\":" + marker, at);
    if (found == std::string::npos) continue;
    found += 10;
    out.append(skeleton, at, found - at);
    // Invalid bytes are replaced as the tree's writer replaces them.
    const std::string& content = e.texts[i].content;
    if (is_valid_utf8(content))
      append_json_string(out, content);
    else
      out += dump(json(content));
    at = found + marker.size();
  }
  out.append(skeleton, at, std::string::npos);
  return out;
}

}  // namespace

json origin_json(const Origin& o) {
  json out{{"type", o.type.empty() ? "document" : o.type}};
  if (o.page) out["page"] = *o.page;
  if (o.sheet) out["sheet"] = *o.sheet;
  if (o.row_start) out["row_start"] = *o.row_start;
  if (o.column_start) out["column_start"] = *o.column_start;
  if (o.part) out["part"] = *o.part;
  if (o.delimiter) out["delimiter"] = *o.delimiter;
  return out;
}

void enforce_table_limits(Table& table, std::vector<Issue>& issues) {
  const std::string label = table.label.empty() ? std::string("Tabella") : table.label;
  if (table.rows.size() > kMaxTableRows) {
    table.rows.resize(kMaxTableRows);
    issues.push_back(warning("table_truncated",
                             label + ": oltre 100000 righe, le successive non sono indicizzate"));
  }
  bool columns_cut = false;
  std::size_t width = 0;
  for (Row& row : table.rows) {
    if (row.size() > kMaxTableColumns) {
      row.resize(kMaxTableColumns);
      columns_cut = true;
    }
    while (!row.empty() && !row.back()) row.pop_back();
    width = std::max(width, row.size());
  }
  if (columns_cut)
    issues.push_back(warning("table_truncated",
                             label + ": oltre 16384 colonne, le successive non sono indicizzate"));
  // A table whose rows are all empty still counts as one column wide for the cell bound.
  std::size_t effective_width = std::max<std::size_t>(width, 1);
  if (effective_width * table.rows.size() > kMaxTableCells) {
    table.rows.resize(kMaxTableCells / effective_width);
    issues.push_back(
        warning("table_truncated", label + ": oltre 2000000 celle, righe finali non indicizzate"));
  }
  while (!table.rows.empty() && table.rows.back().empty()) table.rows.pop_back();
}

std::string build_answer(Extraction e, const std::string& filename, const std::string& sha256,
                         std::size_t max_bytes) {
  for (Table& t : e.tables) enforce_table_limits(t, e.issues);
  const bool had_content = has_content(e);
  std::string text = write_answer(e, filename, sha256);
  // Room for the warnings the cut adds.
  const std::size_t reserve = 64 * 1024;
  for (int attempt = 0; text.size() > max_bytes && attempt < 4; ++attempt) {
    cut_to_size(e, text.size() - max_bytes + reserve);
    text = write_answer(e, filename, sha256);
  }
  // Nothing fits, or only rows larger than the whole answer were there: a refusal that says why,
  // with the warnings of what was cut.
  if (text.size() > max_bytes || (had_content && !has_content(e))) {
    Extraction refused;
    refused.format = e.format;
    refused.refusal = "Risultato dell'estrazione oltre 24 MiB";
    refused.issues = std::move(e.issues);
    text = dump(answer_json(refused, filename, sha256));
    if (text.size() > max_bytes) {
      refused.issues.clear();
      text = dump(answer_json(refused, filename, sha256));
    }
  }
  return text;
}

}  // namespace ts::extractor
