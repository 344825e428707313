// What the readers produce: tables, text blocks and issues, in the shape the page reads of an
// extraction answer. Cells are texts or null (an empty cell).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ts::extractor {

struct Issue {
  std::string code;
  std::string level;  // "info", "warning" or "error"
  std::string message;
};

struct Origin {
  std::string type;
  std::optional<std::int64_t> page;
  std::optional<std::string> sheet;
  std::optional<std::int64_t> row_start;
  std::optional<std::int64_t> column_start;
  std::optional<std::string> part;
  std::optional<std::string> delimiter;
};

using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;

struct Table {
  std::string id;
  std::string method;
  bool header = true;
  Origin origin;
  std::vector<Row> rows;
  std::vector<std::int64_t> pages;
  nlohmann::json spans = nlohmann::json::array();
  nlohmann::json extra = nlohmann::json::object();  // reader-specific members, passed through
  // Name used in warnings ("Foglio X", "Tabella 2").
  std::string label;
};

struct TextBlock {
  std::string content;
  Origin origin;
  std::string method;       // how the text was read ("pdf_text", "ocr", "docx_paragraph")
  nlohmann::json geometry;  // null or {"bbox": [...], "page_size": [...]}
};

struct Extraction {
  std::string format;  // "pdf", "csv", "tsv", "xlsx", ...
  std::vector<Table> tables;
  std::vector<TextBlock> texts;
  std::vector<Issue> issues;
  nlohmann::json extra = nlohmann::json::object();  // top-level members such as "pageCount"
  // Set when the document could not be read at all; the answer is then a refusal with this text.
  std::optional<std::string> refusal;
};

inline Issue warning(std::string code, std::string message) {
  return Issue{std::move(code), "warning", std::move(message)};
}

}  // namespace ts::extractor
