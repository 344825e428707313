// Office documents written by code for the tests: a ZIP writer (stored or deflated members), an
// XLSB writer of a small workbook model, and DOCX documents from a body of WordprocessingML.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ts::extractor::testing {

// UTF-8 text as UTF-16 code units (the binary formats' strings).
std::u16string utf16_units(const std::string& utf8);

struct ZipMemberSpec {
  std::string name;
  std::string data;
  bool deflate = true;
};
std::string make_zip(const std::vector<ZipMemberSpec>& members);

// A cell of the XLSB writer: text (shared string), number with a style (0 general, 1 date),
// boolean, or a formula with its cached number.
struct XlsbCell {
  unsigned row = 0;     // 0-based
  unsigned column = 0;  // 0-based
  // kSharedIndex refers to the shared string at index `number` of make_xlsb's `shared_strings`.
  enum Kind { kText, kNumber, kRk, kBool, kFormulaNumber, kError, kSharedIndex } kind = kText;
  std::string text;
  double number = 0;
  unsigned style = 0;
};
struct XlsbSheet {
  std::string name;
  std::vector<XlsbCell> cells;
};
std::string make_xlsb(const std::vector<XlsbSheet>& sheets, bool date1904 = false,
                      const std::vector<std::string>& shared_strings = {});

// A DOCX whose word/document.xml body is `body_xml` (w: elements).
std::string make_docx(const std::string& body_xml, const std::string& prolog = "");

// An XLSX from sheet XML bodies (<sheetData> contents) with the given workbook and style parts.
std::string make_xlsx(const std::vector<std::pair<std::string, std::string>>& sheets,
                      const std::string& workbook_pr, const std::string& styles_xml,
                      const std::string& shared_strings_xml = "");

}  // namespace ts::extractor::testing
