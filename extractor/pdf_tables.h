// Tables on PDF pages, found from where the words stand and which straight lines the page draws:
//  - ruled tables: a grid of horizontal and vertical lines; cells merge where a line between them
//    is missing, and words that run across a line are cut there;
//  - aligned tables: no grid, but columns that stay apart over consecutive text lines.
// Running text is not a table: a paragraph, a list (a column of bullets or numbers beside text)
// or prose in two columns gives none. A table that runs to the bottom of its page's text area and
// goes on at the top of the next page's with the same columns is joined into one, with one
// segment per page and its repeated header dropped; a single row left over at the top of the next
// page is joined the same way.
//
// Cells spanned by a merged cell stay empty when the span runs across columns (the text stands in
// its first column) and repeat the text when it runs down rows, as in the DOCX tables; each merge
// is listed in `spans`.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "extractor/model.h"
#include "extractor/pdf_layout.h"

namespace ts::extractor {

struct PageTable {
  std::string method;  // "pdf_ruled" or "pdf_aligned"
  std::vector<Row> rows;
  std::size_t header_rows = 0;                     // leading rows that form the header
  nlohmann::json spans = nlohmann::json::array();  // {row, column, row_span, column_span}
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;           // the table's region on its page
  std::vector<std::pair<double, double>> columns;  // left and right of each column
  // Lines of text on the page above and below the table, running heads and feet left out, and
  // how far they reach: the top of the highest line above and the bottom of the lowest line below
  // (the table's own edges when there are none).
  std::size_t lines_above = 0;
  std::size_t lines_below = 0;
  double reach_top = 0, reach_bottom = 0;
  double row_pitch = 0;  // the table's height over its rows
};

struct PageTables {
  int page = 0;  // 1-based
  double width = 0;
  double height = 0;
  std::vector<PageTable> tables;
  // Where the page's text and tables begin and end, running heads and feet left out; a page
  // without any has its top below its bottom.
  double body_top = 0, body_bottom = -1;
  // The first line of the page's text read as a single row, when it is no table's and has cells
  // apart: the row a table of the page before may have left over. A first line in the running
  // head's place comes first, then the first line below it.
  std::vector<PageTable> leads;
};

PageTables find_page_tables(const PdfPageLayout& page, int number);

// The tables of a document, pages in order, as answer tables: continuations joined, numbered
// "pdf-table-1", ..., each with its pages, one segment per page and the geometry of its first.
std::vector<Table> assemble_pdf_tables(std::vector<PageTables> pages);

}  // namespace ts::extractor
