// PDF pages with tables, and prose that must give none, with the tables each one holds. Most are
// drawn by code (pdf_writer); the LibreOffice ones are committed with the documents they were
// printed from (tests/fixtures/extractor/make-fixtures.sh). The tests check the extractor on
// them and the benchmark measures its cell accuracy.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace ts::extractor::testing {

struct ExpectedTable {
  std::vector<int> pages;
  std::string method;  // "pdf_ruled" or "pdf_aligned"
  bool header = true;
  // Cells as printed; "" for an empty cell (and for the cells a merged one covers).
  std::vector<std::vector<std::string>> rows;
  // The table's edges on each of its pages: x0, y0, x1, y1 in points from the top-left. Empty
  // when only the cells are checked.
  std::vector<std::array<double, 4>> regions;
};

struct TableFixture {
  std::string name;  // file name, ".pdf"
  std::string pdf;
  std::vector<ExpectedTable> tables;  // none for the controls
  bool control = false;               // running text that must give no table
};

std::vector<TableFixture> pdf_table_fixtures();

// A PDF of `pages` pages mixing prose with ruled and aligned tables, for the benchmark.
std::string mixed_pdf(int pages);

}  // namespace ts::extractor::testing
