/*
 * Builds the PDF fixtures for the table-extraction tests, each a file name, the PDF's bytes and
 * the tables a reader should find in it. A seeded word stream feeds prose, which sets justified
 * lines word by word, while draw_ruled and draw_aligned put a table's rules and texts on a PdfPage
 * and return its ExpectedTable of rows, pages and bounding regions. Multi-page fixtures draw each
 * page's part separately and then merge the parts' expected rows and regions into one table. Some
 * fixtures read PDFs from fixture files and only state the rows expected, and control fixtures
 * hold prose or lists and expect no table. pdf_table_fixtures gathers them all, and mixed_pdf
 * alternates both kinds of table between prose over many pages.
 */
#include "pdf_table_fixtures.h"

#include <cstdint>
#include <cstdio>

#include "pdf_writer.h"
#include "program.h"

namespace ts::extractor::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// True when the text has at least one ASCII digit and no ASCII letter, so "4,50 €" and "1.234"
// count as figures (bytes of "€" are above 127 and are neither) while "A-101", "Q.tà" and "" do
// not.
bool is_figure(const std::string& text) {
  bool digit = false;
  for (unsigned char c : text) {
    if (c >= '0' && c <= '9')
      digit = true;
    else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
      return false;
  }
  return digit;
}

// ---- Running text ------------------------------------------------------------------------------

class Words {
 public:
  // Each seed yields its own fixed sequence, so fixtures stay byte-for-byte the same from run to
  // run, and two streams with different seeds give different text.
  explicit Words(std::uint32_t seed) : state_(seed) {}
  std::string next() {
    static const char* const kWords[] = {"il",
                                         "bilancio",
                                         "della",
                                         "società",
                                         "riporta",
                                         "ricavi",
                                         "in",
                                         "crescita",
                                         "rispetto",
                                         "all'anno",
                                         "precedente",
                                         "mentre",
                                         "i",
                                         "costi",
                                         "operativi",
                                         "restano",
                                         "stabili",
                                         "grazie",
                                         "a",
                                         "una",
                                         "gestione",
                                         "attenta",
                                         "delle",
                                         "risorse",
                                         "e",
                                         "degli",
                                         "acquisti",
                                         "il",
                                         "consiglio",
                                         "propone",
                                         "di",
                                         "destinare",
                                         "l'utile",
                                         "alla",
                                         "riserva",
                                         "per",
                                         "investimenti",
                                         "futuri",
                                         "nel",
                                         "settore",
                                         "della",
                                         "logistica",
                                         "con",
                                         "particolare",
                                         "attenzione",
                                         "ai",
                                         "clienti",
                                         "storici",
                                         "che",
                                         "hanno",
                                         "rinnovato",
                                         "i",
                                         "contratti",
                                         "pluriennali"};
    // A linear congruential step; unsigned 32-bit arithmetic wraps, so the state is taken modulo
    // 2^32 with no overflow.
    state_ = state_ * 1664525u + 1013904223u;
    // The shift drops the lowest state bits, whose cycles are short in a power-of-two congruential
    // generator, before picking a word; words listed twice are picked twice as often.
    return kWords[(state_ >> 8) % (sizeof kWords / sizeof kWords[0])];
  }

 private:
  std::uint32_t state_;
};

// Justified paragraphs between `left` and `right` from `top`; returns the y below them. Each word
// is placed by itself, as word processors do when they stretch the spaces of a line.
double prose(PdfPage& page, Words& words, double left, double right, double top, int lines,
             double size = 10) {
  // Line pitch is 1.3 times the type size, 13 points at size 10; `space` is the natural word gap
  // the packing uses.
  const double pitch = size * 1.3, space = text_width(" ", size);
  double y = top;
  for (int l = 0; l < lines; ++l) {
    y += pitch;
    std::vector<std::string> line;
    double width = 0;
    for (;;) {
      std::string w = words.next();
      double ww = text_width(w, size);
      // Greedy packing: a line always takes its first word even if too wide, and the word that
      // would overflow is drawn from the stream but not placed, so changing the width changes the
      // words of all later lines.
      if (!line.empty() && width + space + ww > right - left) break;
      width += (line.empty() ? 0 : space) + ww;
      line.push_back(w);
    }
    // The last line of each paragraph of five is not stretched.
    const bool last = l % 5 == 4;
    // The slack is spread over the gaps so the last word ends exactly at `right`: with 475 points
    // of room, 455 used and five words, each gap is space plus 20 / 4 = 5 points; one-word lines
    // and paragraph ends keep the plain space.
    const double gap = last || line.size() < 2
                           ? space
                           : space + (right - left - width) / static_cast<double>(line.size() - 1);
    double x = left;
    for (const std::string& w : line) {
      page.texts.push_back({x, y, w, size});
      x += text_width(w, size) + gap;
    }
    // Half a pitch of extra leading after each fifth line separates paragraphs; five lines from
    // top 270 put baselines at 283 through 335, leave y at 341.5 and return 354.5.
    if (last) y += pitch / 2;
  }
  // One pitch below the last baseline, so a caller can start the next block there without
  // overlapping descenders.
  return y + pitch;
}

void heading(PdfPage& page, double x, double y, const std::string& text) {
  // Headings are 13-point bold, larger than body text, so the extractor can tell them from table
  // cells.
  page.texts.push_back({x, y, text, 13, true});
}

// ---- Ruled tables ------------------------------------------------------------------------------

struct Merge {
  // A block of cells merged into one: the top-left cell (`row`, `column`) and how many rows and
  // columns it spans.
  int row, column, rows, columns;
};

// A table with full grid lines: its top-left corner, one width per column, a fixed row height, and
// the printed text of each cell.
struct RuledTable {
  double left = 60;
  double top = 100;
  std::vector<double> widths;
  double row_height = 18;
  Rows cells;  // as printed; the cells a merge covers are ""
  std::vector<Merge> merges;
  // Rows before this index are drawn bold and keep their figures set left, as headers are.
  int bold_rows = 1;
};

// Linear search for the first merge that covers (r, c), or nullptr; merges are expected not to
// overlap.
const Merge* merge_at(const RuledTable& t, int r, int c) {
  for (const Merge& m : t.merges)
    if (r >= m.row && r < m.row + m.rows && c >= m.column && c < m.column + m.columns) return &m;
  return nullptr;
}

// Draws the grid, leaving out the lines inside merged cells; returns the table's expected form.
ExpectedTable draw_ruled(PdfPage& page, const RuledTable& t, int page_number = 1) {
  const int nr = static_cast<int>(t.cells.size()), nc = static_cast<int>(t.widths.size());
  std::vector<double> xs{t.left};
  // Column edges as running sums: left 60 with widths {60, 190, 45, 90, 90} gives xs {60, 120,
  // 310, 355, 445, 535}, so column c spans xs[c] to xs[c + 1].
  for (double w : t.widths) xs.push_back(xs.back() + w);
  auto y_of = [&](int r) { return t.top + r * t.row_height; };
  for (int r = 0; r <= nr; ++r) {
    for (int c = 0; c < nc; ++c) {
      // The top and bottom borders (r 0 and nr) are always drawn; an inner segment is dropped when
      // the cell below it belongs to a merge that began on an earlier row, so a merged block has
      // no line through it.
      const Merge* m = r > 0 && r < nr ? merge_at(t, r, c) : nullptr;
      if (m && r > m->row) continue;  // inside a merge that runs down
      page.rules.push_back({xs[c], y_of(r), xs[c + 1], y_of(r)});
    }
  }
  for (int c = 0; c <= nc; ++c) {
    for (int r = 0; r < nr; ++r) {
      // Likewise the left and right borders always stay, and an inner vertical segment is dropped
      // when the cell to its right belongs to a merge that began in an earlier column; with merge
      // {6, 0, 1, 4} the lines at xs[1] to xs[3] vanish on row 6 while xs[4] stays.
      const Merge* m = c > 0 && c < nc ? merge_at(t, r, c) : nullptr;
      if (m && c > m->column) continue;  // inside a merge that runs across
      page.rules.push_back({xs[c], y_of(r), xs[c], y_of(r + 1)});
    }
  }
  ExpectedTable expected;
  expected.pages = {page_number};
  expected.method = "pdf_ruled";
  for (int r = 0; r < nr; ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < nc; ++c) {
      const std::string& text = t.cells[r][c];
      const Merge* m = merge_at(t, r, c);
      // Only a merge's top-left cell, or an unmerged cell, carries printed text; covered cells
      // hold "" in `cells` anyway.
      const bool anchor = !m || (m->row == r && m->column == c);
      if (anchor && !text.empty()) {
        // Half a row down plus 3.5 points puts the 10-point baseline so the text sits roughly
        // centred in its row.
        const double baseline = y_of(r) + t.row_height / 2 + 3.5;
        const bool bold = r < t.bold_rows;
        // A text spanning several columns is centred over their combined width, as "Totale" over
        // 385 points in the invoice.
        if (m && m->columns > 1) {
          const double width = xs[c + m->columns] - xs[c];
          page.texts.push_back(
              {xs[c] + (width - text_width(text, 10, bold)) / 2, baseline, text, 10, bold});
        } else if (is_figure(text) && r >= t.bold_rows) {
          // Figures in body rows are placed from the cell's right edge, 4 points in, with the
          // trailing flag that figures get; headers and words start 4 points right of the cell's
          // left edge.
          page.texts.push_back({xs[c + 1] - 4, baseline, text, 10, bold, true});
        } else {
          page.texts.push_back({xs[c] + 4, baseline, text, 10, bold});
        }
      }
      // A cell under a merge that runs down repeats its text; across, it stays empty.
      if (m && m->column == c && m->row < r)
        row.push_back(t.cells[m->row][c]);
      else
        row.push_back(anchor ? text : "");
    }
    expected.rows.push_back(std::move(row));
  }
  // The region is the table's outer grid box, from the first column edge and top line to the last
  // edge and bottom line.
  expected.regions.push_back({xs.front(), y_of(0), xs.back(), y_of(nr)});
  return expected;
}

// ---- Aligned tables ----------------------------------------------------------------------------

struct AlignedTable {
  double top = 100;
  double pitch = 16;
  std::vector<double> stops;        // x of each column: its left, or its right when right-aligned
  std::vector<bool> right_aligned;  // per column
  Rows cells;
  int bold_rows = 1;
  bool leaders = false;  // dot leaders after the first column's text, up to the second column
};

ExpectedTable draw_aligned(PdfPage& page, const AlignedTable& t, int page_number = 1) {
  ExpectedTable expected;
  expected.pages = {page_number};
  expected.method = "pdf_aligned";
  double x0 = 1e9, x1 = -1e9;
  for (std::size_t r = 0; r < t.cells.size(); ++r) {
    // The first baseline sits 10 points below `top`; each later row adds `pitch`.
    const double baseline = t.top + static_cast<double>(r) * t.pitch + 10;
    const bool bold = static_cast<int>(r) < t.bold_rows;
    for (std::size_t c = 0; c < t.cells[r].size(); ++c) {
      const std::string& text = t.cells[r][c];
      if (text.empty()) continue;
      const double width = text_width(text, 10, bold);
      // A right-aligned column ends at its stop, so its text begins the text's width before it;
      // `stops` and `right_aligned` need an entry for every column a row uses.
      const double left = t.right_aligned[c] ? t.stops[c] - width : t.stops[c];
      page.texts.push_back({left, baseline, text, 10, bold});
      // x0 and x1 track the leftmost start and rightmost end of any drawn text, giving the
      // region's horizontal extent; empty cells do not widen it.
      x0 = std::min(x0, left), x1 = std::max(x1, left + width);
      if (t.leaders && c == 0 && !bold) {
        const double from = left + width + 4;
        // Dots run from 4 points after the first column's text to 6 points before the second
        // column; when that column is right-aligned its start is taken as 60 points left of its
        // stop. The table needs at least two columns.
        const double to = (t.right_aligned[1] ? t.stops[1] - 60 : t.stops[1]) - 6;
        // Dots are added while one more would still fit, so the run ends at or before `to` and is
        // empty when the gap is too small.
        std::string dots;
        while (text_width(dots + ".", 10) < to - from) dots += '.';
        page.texts.push_back({from, baseline, dots, 10});
      }
    }
    // Expected rows are the cells as given, empty ones included as ""; dot leaders are not part of
    // any cell.
    expected.rows.push_back(t.cells[r]);
  }
  // The words' boxes run from about the ascender to the descender of the font.
  expected.regions.push_back(
      {x0, t.top + 10 - 9.5, x1,
       t.top + static_cast<double>(t.cells.size() - 1) * t.pitch + 10 + 2.5});
  return expected;
}

// ---- Sheets printed one per page ---------------------------------------------------------------

// One page of a sheet as LibreOffice prints it with its default page style: the sheet's name in
// the running head and "Pagina N" in the foot, the cells from the top margin down in columns
// 3.5 cm wide, texts set left in their cell and figures right.
PdfPage sheet_page(const std::string& name, int number, const Rows& rows, double size = 10,
                   double pitch = 12.8) {
  PdfPage page;
  // Name in the head and page number in the foot are both centred on x 297.6, outside the rows the
  // extractor should report.
  page.texts.push_back({297.6 - text_width(name, 10) / 2, 68, name});
  const std::string foot = "Pagina " + std::to_string(number);
  page.texts.push_back({297.6 - text_width(foot, 10) / 2, 782, foot});
  const double left = 56.7, width = 99.2;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Rows start at baseline 86 and step by `pitch`, 12.8 by default, with no rules drawn.
    const double baseline = 86 + static_cast<double>(r) * pitch;
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const std::string& text = rows[r][c];
      if (text.empty()) continue;
      const bool figure = is_figure(text);
      // Columns are 99.2 wide from 56.7: in column 1 a figure starts from 56.7 + 2 × 99.2 − 1.8 =
      // 253.3 as its right edge, and a text starts at 56.7 + 99.2 + 1.1 = 157.0.
      const double x = figure ? left + static_cast<double>(c + 1) * width - 1.8
                              : left + static_cast<double>(c) * width + 1.1;
      page.texts.push_back({x, baseline, text, size, false, figure});
    }
  }
  return page;
}

// A workbook printed a sheet per page whose first two sheets share their header and column
// widths: each sheet's table ends far above the bottom of its page, so they are two tables.
TableFixture sheets_one_per_page() {
  // Both sheets use the same header and layout, and each ExpectedTable's rows, header first, are
  // printed as they are, so the printed cells and the expected ones agree.
  const std::vector<std::string> header{"Voce", "Gennaio", "Febbraio", "Marzo"};
  ExpectedTable ricavi{{1}, "pdf_aligned", true, {header}},
      costi{{2}, "pdf_aligned", true, {header}};
  // Row i = 1 reads "Ricavo 1", "1037", "1141", "1243"; the values grow by different steps per
  // column.
  for (int i = 1; i <= 12; ++i)
    ricavi.rows.push_back({"Ricavo " + std::to_string(i), std::to_string(1000 + i * 37),
                           std::to_string(1100 + i * 41), std::to_string(1200 + i * 43)});
  for (int i = 1; i <= 8; ++i)
    costi.rows.push_back({"Costo " + std::to_string(i), std::to_string(500 + i * 17),
                          std::to_string(520 + i * 19), std::to_string(540 + i * 23)});
  return {"bilancio.pdf",
          make_pdf({sheet_page("Ricavi", 1, ricavi.rows), sheet_page("Costi", 2, costi.rows)}),
          {ricavi, costi}};
}

// A table of 120 rows over three full pages whose last row falls alone on the third.
TableFixture last_row_alone() {
  // The header plus 119 rows make the 120, all one table over pages 1 to 3.
  ExpectedTable t{{1, 2, 3}, "pdf_aligned", true, {{"Codice", "Descrizione", "Importo"}}};
  for (int i = 1; i <= 119; ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "R-%03d", i);
    t.rows.push_back({code, "Riga " + std::to_string(i), std::to_string(i * 10)});
  }
  // Sixty rows of 9-point type fill a page; the sheet's title takes the first of them.
  Rows first{{"Elenco delle righe", "", ""}};
  // Page 1 holds the title plus rows 0–58 (header and R-001 to R-058), sixty in all; page 2 holds
  // rows 59–118, also sixty, and page 3 only R-119. The title is not in the expected table.
  first.insert(first.end(), t.rows.begin(), t.rows.begin() + 59);
  const Rows second(t.rows.begin() + 59, t.rows.begin() + 119);
  // At size 9 and pitch 11.34 the sixtieth row's baseline is 86 + 59 × 11.34 = 755.06, still above
  // the foot at 782.
  const Rows third(t.rows.begin() + 119, t.rows.end());
  return {
      "righe.pdf",
      make_pdf({sheet_page("Righe", 1, first, 9, 11.34), sheet_page("Righe", 2, second, 9, 11.34),
                sheet_page("Righe", 3, third, 9, 11.34)}),
      {t}};
}

// ---- The fixtures ------------------------------------------------------------------------------

TableFixture ruled_invoice() {
  // A one-page invoice: a heading and two lines of text above a ruled table, and prose below it.
  PdfPage page;
  heading(page, 60, 60, "Fattura n. 2024/117");
  page.texts.push_back({60, 80, "Cliente: Bianchi Forniture S.r.l., via Roma 12, Bologna"});
  page.texts.push_back({60, 94, "Data: 15 marzo 2024"});
  RuledTable t;
  t.top = 120;
  // Widths sum to 475, so the grid runs from x 60 to 535, the same right margin the prose below
  // uses.
  t.widths = {60, 190, 45, 90, 90};
  t.cells = {{"Codice", "Descrizione", "Q.tà", "Prezzo unitario", "Importo"},
             {"A-101", "Carta per stampanti A4", "20", "4,50 €", "90,00 €"},
             {"B-220", "Toner nero compatibile", "3", "38,90 €", "116,70 €"},
             {"", "Trasporto e consegna al piano", "1", "25,00 €", "25,00 €"},
             {"C-007", "Sedia ergonomica", "2", "1.234,56 €", "2.469,12 €"},
             {"D-015", "Lampada da scrivania", "", "", ""},
             {"Totale", "", "", "", "2.700,82 €"}};
  // "Totale" spans the first four columns of row 6, so its expected row is "Totale", "", "", ""
  // and the amount in the last column.
  t.merges = {{6, 0, 1, 4}};
  ExpectedTable expected = draw_ruled(page, t);
  Words words(7);
  // The table's seven rows of 18 end at 120 + 126 = 246, so prose from 270 leaves a clear gap
  // below the grid.
  prose(page, words, 60, 535, 270, 5);
  return {"fattura-rigata.pdf", make_pdf({page}), {expected}};
}

// A price list with no rules, its columns found only by alignment, between two blocks of justified
// prose.
TableFixture borderless_price_list() {
  PdfPage page;
  heading(page, 72, 60, "Listino prezzi 2024");
  Words words(11);
  prose(page, words, 72, 523, 70, 3);
  AlignedTable t;
  t.top = 140;
  // The last stop, 523, is the prose's right margin, and the right-aligned prices end on it.
  t.stops = {72, 300, 523};
  t.right_aligned = {false, false, true};
  // The second column is left-aligned, so body rows get dots up to 300 − 6 = 294; the bold header
  // row gets none.
  t.leaders = true;
  // The empty "Confezione" of one row stays "" in the expected row and widens nothing.
  t.cells = {{"Articolo", "Confezione", "Prezzo"},
             {"Caffè in grani", "Sacco da 1 kg", "18,50 €"},
             {"Caffè macinato", "Lattina da 250 g", "5,20 €"},
             {"Zucchero di canna", "", "2,10 €"},
             {"Tè verde biologico", "Scatola da 20 filtri", "3,75 €"},
             {"Macchina espresso", "Modello professionale", "1.234,00 €"},
             {"Tazzine in porcellana", "Confezione da 6", "24,90 €"}};
  ExpectedTable expected = draw_aligned(page, t);
  prose(page, words, 72, 523, 260, 4);
  return {"listino.pdf", make_pdf({page}), {expected}};
}

// A ruled table that fills page 1 and goes on, its header repeated, on page 2.
TableFixture two_page_table() {
  // A ruled ledger of 44 body rows split 38 + 6 over two pages, the header drawn again on page 2
  // but expected once.
  Rows header{{"Data", "Causale", "Entrate", "Uscite"}};
  Rows body;
  for (int i = 1; i <= 44; ++i) {
    char date[16], amount[32];
    std::snprintf(date, sizeof date, "%02d/%02d/2024", (i * 3) % 28 + 1, i % 12 + 1);
    // Row i = 1 gives date "04/02/2024" and amount "137,13"; rows with i divisible by 3 put the
    // amount under "Uscite", the others under "Entrate", leaving the other column empty.
    std::snprintf(amount, sizeof amount, "%d,%02d", 100 + i * 37, (i * 13) % 100);
    body.push_back({date, "Movimento di cassa n. " + std::to_string(i), i % 3 ? amount : "",
                    i % 3 ? "" : amount});
  }
  PdfPage first, second;
  heading(first, 60, 60, "Prima nota di cassa");
  RuledTable a;
  a.top = 80;
  a.widths = {80, 230, 80, 80};
  a.cells = header;
  // Header plus 38 rows of 18 from top 80 end at 782, filling the page down to just above the
  // 8-point foot at 825.
  a.cells.insert(a.cells.end(), body.begin(), body.begin() + 38);
  ExpectedTable expected = draw_ruled(first, a);
  first.texts.push_back({270, 825, "Pagina 1 di 2", 8});
  RuledTable b = a;
  b.top = 60;
  b.cells = header;
  b.cells.insert(b.cells.end(), body.begin() + 38, body.end());
  ExpectedTable rest = draw_ruled(second, b, 2);
  // The closing sentence sits 30 points below the second part, whose 7 rows end at 60 + 126 = 186.
  second.texts.push_back({60, 60 + 7 * 18 + 30, "Fine dell'elenco dei movimenti del trimestre."});
  second.texts.push_back({270, 825, "Pagina 2 di 2", 8});
  expected.pages = {1, 2};
  // Page 2's first row repeats the header, so it is skipped when its rows join page 1's.
  expected.rows.insert(expected.rows.end(), rest.rows.begin() + 1, rest.rows.end());
  expected.regions.push_back(rest.regions.front());
  return {"prima-nota.pdf", make_pdf({first, second}), {expected}};
}

// A ruled table that fills page 1 and leaves its last row, its last cell empty, alone at the top
// of page 2, over prose.
TableFixture ruled_last_row_alone() {
  // Forty rows drawn as 39 on page 1, from 80 down to 782, and the fortieth alone on page 2.
  RuledTable a;
  a.top = 80;
  a.widths = {80, 230, 80, 80};
  a.cells = {{"Data", "Causale", "Entrate", "Uscite"}};
  for (int i = 1; i <= 39; ++i)
    a.cells.push_back({std::to_string(i % 28 + 1) + "/03/2024",
                       "Incasso fattura " + std::to_string(i), std::to_string(100 + i * 7) + ",00",
                       ""});
  RuledTable b = a;
  b.top = 60;
  // `b` copies `a`'s layout, then keeps only the last row, which `a` then drops, so each row is
  // drawn on exactly one page.
  b.cells = {a.cells.back()};
  a.cells.pop_back();
  PdfPage first, second;
  heading(first, 60, 60, "Incassi di marzo");
  ExpectedTable expected = draw_ruled(first, a);
  // The lone row is drawn at the top of page 2 with prose below it from y 100, so the extractor
  // must join it to page 1's table.
  ExpectedTable rest = draw_ruled(second, b, 2);
  Words words(13);
  prose(second, words, 60, 535, 100, 6);
  expected.pages = {1, 2};
  expected.rows.push_back(rest.rows.front());
  // The grid's right edge is 60 + 470 = 530; the tweak below takes off the last column's 80
  // points, ending the region at 450.
  expected.regions.push_back(rest.regions.front());
  // The empty last column is not part of the row as found: its region ends before it.
  expected.regions.back()[2] -= 80;
  return {"incassi.pdf", make_pdf({first, second}), {expected}};
}

// An aligned table that goes on over the page without its header being repeated.
TableFixture two_page_aligned_table() {
  // A header and 60 rows, 48 of them on page 1 and 13 on page 2 with no header repeated.
  Rows rows{{"Prodotto", "Codice", "Giacenza"}};
  for (int i = 1; i <= 60; ++i)
    rows.push_back({"Articolo di magazzino " + std::to_string(i), "M-" + std::to_string(1000 + i),
                    std::to_string((i * 37) % 500)});
  AlignedTable a;
  a.top = 80;
  a.pitch = 15;
  a.stops = {72, 330, 520};
  a.right_aligned = {false, false, true};
  // Rows 0–47 at pitch 15 put the last baseline at 80 + 47 × 15 + 10 = 795.
  a.cells = Rows(rows.begin(), rows.begin() + 48);
  PdfPage first, second;
  heading(first, 72, 60, "Inventario di fine anno");
  ExpectedTable expected = draw_aligned(first, a);
  AlignedTable b = a;
  b.top = 60;
  // Page 2 has no header, so none of its rows is bold and their figures stay right-aligned.
  b.bold_rows = 0;
  b.cells = Rows(rows.begin() + 48, rows.end());
  ExpectedTable rest = draw_aligned(second, b, 2);
  Words words(5);
  // The 13 rows end near 60 + 13 × 15, and the prose starts 20 points lower.
  prose(second, words, 72, 520, 60 + 13 * 15 + 20, 5);
  expected.pages = {1, 2};
  // All of page 2's rows are kept, since none repeats the header.
  expected.rows.insert(expected.rows.end(), rest.rows.begin(), rest.rows.end());
  expected.regions.push_back(rest.regions.front());
  return {"inventario.pdf", make_pdf({first, second}), {expected}};
}

// A ruled and an aligned table on one page with a heading between them; they must be reported as
// two tables, in this order.
TableFixture two_tables_on_a_page() {
  PdfPage page;
  heading(page, 60, 60, "Consuntivo del trimestre");
  RuledTable t;
  t.top = 80;
  t.widths = {150, 100, 100};
  t.cells = {{"Voce", "Previsto", "Effettivo"},
             {"Personale", "120.000", "118.450"},
             {"Affitti", "36.000", "36.000"},
             {"Utenze", "9.500", "11.230"}};
  ExpectedTable first = draw_ruled(page, t);
  // The ruled table's four rows end at 80 + 72 = 152, so the heading at 190 separates it from the
  // aligned table.
  heading(page, 60, 190, "Riepilogo per reparto");
  AlignedTable a;
  a.top = 205;
  a.stops = {60, 300, 480};
  a.right_aligned = {false, true, true};
  a.cells = {{"Reparto", "Dipendenti", "Costo medio"},
             {"Amministrazione", "4", "41.200"},
             {"Produzione", "18", "33.900"},
             {"Vendite", "7", "38.750"}};
  // Four rows at pitch 16 put the last baseline at 205 + 48 + 10 = 263, above the prose from 290.
  ExpectedTable second = draw_aligned(page, a);
  Words words(3);
  prose(page, words, 60, 535, 290, 5);
  return {"consuntivo.pdf", make_pdf({page}), {first, second}};
}

// Two header rows: "Reparto" spans both, and each half-year heading spans its Ricavi and Costi
// columns.
TableFixture merged_headers() {
  PdfPage page;
  heading(page, 60, 60, "Risultati per reparto");
  RuledTable t;
  t.top = 80;
  t.widths = {120, 85, 85, 85, 85};
  t.bold_rows = 2;
  t.cells = {{"Reparto", "Primo semestre", "", "Secondo semestre", ""},
             {"", "Ricavi", "Costi", "Ricavi", "Costi"},
             {"Nord", "1.250,00", "980,50", "1.410,00", "1.002,75"},
             {"Centro", "870,00", "", "915,40", "700,00"},
             {"Sud", "", "", "640,00", "512,30"},
             {"Isole", "410,20", "380,00", "", ""}};
  // Merge spans: {0, 0, 2, 1} runs down two rows in column 0, the other two each run across two
  // columns of row 0.
  t.merges = {{0, 0, 2, 1}, {0, 1, 1, 2}, {0, 3, 1, 2}};
  // draw_ruled gives row 1 the repeated "Reparto" in column 0 and leaves cells 2 and 4 of row 0
  // empty; the lines below replace both rows with one combined header.
  ExpectedTable expected = draw_ruled(page, t);
  // The two header rows read as one that names both levels.
  expected.rows.erase(expected.rows.begin());
  expected.rows.front() = {"Reparto", "Primo semestre · Ricavi", "Primo semestre · Costi",
                           "Secondo semestre · Ricavi", "Secondo semestre · Costi"};
  return {"reparti.pdf", make_pdf({page}), {expected}};
}

// Control fixture: only headings and justified prose, for which no table must be reported.
TableFixture prose_one_column() {
  PdfPage page;
  heading(page, 72, 60, "Relazione sulla gestione");
  Words words(17);
  // The second block starts from the first's returned y, so the heading and text stack without
  // overlap.
  double y = prose(page, words, 72, 523, 70, 20);
  heading(page, 72, y + 10, "Prospettive");
  prose(page, words, 72, 523, y + 15, 15);
  TableFixture f{"relazione.pdf", make_pdf({page}), {}};
  f.control = true;
  return f;
}

// Control fixture: two justified columns with a 25-point gutter whose word starts line up row by
// row, which must not be read as a table.
TableFixture prose_two_columns() {
  PdfPage page;
  heading(page, 60, 60, "Notiziario interno");
  Words left(23), right(29);
  // Separate seeds give the two columns different words, so their lines do not repeat each other.
  prose(page, left, 60, 285, 75, 40, 9.5);
  prose(page, right, 310, 535, 75, 40, 9.5);
  TableFixture f{"notiziario.pdf", make_pdf({page}), {}};
  f.control = true;
  return f;
}

// Control fixture: a bulleted list and a numbered list, whose markers and texts form aligned
// columns but are not a table.
TableFixture lists() {
  PdfPage page;
  heading(page, 72, 60, "Istruzioni per l'uso");
  Words words(31);
  double y = 90;
  for (int i = 0; i < 6; ++i, y += 16) {
    // Markers stand at x 80 with item text at 94, or 96 for numbers; items step 16 points, and 20
    // more separate the two lists.
    page.texts.push_back({80, y, "\u2022"});
    std::string item;
    for (int w = 0; w < 9; ++w) item += (w ? " " : "") + words.next();
    page.texts.push_back({94, y, item});
  }
  y += 20;
  for (int i = 1; i <= 5; ++i, y += 16) {
    page.texts.push_back({80, y, std::to_string(i) + "."});
    std::string item;
    for (int w = 0; w < 8; ++w) item += (w ? " " : "") + words.next();
    page.texts.push_back({96, y, item});
  }
  // Prose begins 10 points below the last numbered item's y.
  prose(page, words, 72, 523, y + 10, 6);
  TableFixture f{"istruzioni.pdf", make_pdf({page}), {}};
  f.control = true;
  return f;
}

// Printed by LibreOffice from the documents beside them (make-fixtures.sh).
TableFixture spreadsheet_with_grid() {
  // The PDF comes from a fixture file; only its expected rows are built here, header first, then
  // eight items coded P-101 to P-108.
  ExpectedTable t;
  t.pages = {1};
  t.method = "pdf_ruled";
  t.rows = {{"Codice", "Articolo", "Reparto", "Quantità", "Prezzo", "Totale"}};
  const char* items[][3] = {
      {"Penne a sfera", "Cancelleria", "250"},   {"Quaderni A5", "Cancelleria", "120"},
      {"Risme carta A4", "Cancelleria", "80"},   {"Cartucce inchiostro", "Informatica", "35"},
      {"Mouse senza fili", "Informatica", "12"}, {"Tastiere", "Informatica", ""},
      {"Sedie da ufficio", "Arredo", "6"},       {"Lampade da tavolo", "Arredo", "9"}};
  const char* prices[] = {"0,45 €",  "1,20 €",  "3,90 €",     "24,00 €",
                          "15,50 €", "29,90 €", "1.234,56 €", "42,00 €"};
  const char* totals[] = {"112,50 €", "144,00 €", "312,00 €",   "840,00 €",
                          "186,00 €", "",         "7.407,36 €", "378,00 €"};
  for (int i = 0; i < 8; ++i)
    t.rows.push_back({"P-" + std::to_string(101 + i), items[i][0], items[i][1], items[i][2],
                      prices[i], totals[i]});
  // Row 6, "Tastiere", has an empty quantity and total, expected as "".
  return {"magazzino.pdf", read_file(fixture("magazzino.pdf")), {t}};
}

TableFixture spreadsheet_without_grid() {
  // The same rows printed from a file without grid lines, so only the file and the expected method
  // differ.
  TableFixture f = spreadsheet_with_grid();
  f.name = "magazzino-senza-griglia.pdf";
  f.pdf = read_file(fixture(f.name));
  // The table is expected to be found by alignment rather than by rules.
  f.tables[0].method = "pdf_aligned";
  return f;
}

// Control fixture read from a file: a letter, in which no table must be found.
TableFixture writer_letter() {
  TableFixture f{"lettera.pdf", read_file(fixture("lettera.pdf")), {}};
  f.control = true;
  return f;
}

TableFixture writer_invoice() {
  ExpectedTable t;
  t.pages = {1};
  t.method = "pdf_ruled";
  // A two-row header is expected merged into one, its upper heading and lower heading joined with
  // " · ", as in merged_headers.
  t.rows = {{"Articolo", "Descrizione", "Quantità", "Importi · Imponibile", "Importi · IVA 22%"},
            {"VT-12", "Valvola termostatica da radiatore", "10", "450,00 €", "99,00 €"},
            {"CR-3", "Cronotermostato digitale", "2", "1.250,00 €", "275,00 €"},
            {"", "Manodopera installazione", "", "1.200,00 €", "264,00 €"},
            {"TB-40", "Tubo multistrato 16 mm, rotolo da 50 m", "1", "150,00 €", "33,00 €"},
            {"Totale", "", "", "3.050,00 €", "671,00 €"}};
  return {"fattura.pdf", read_file(fixture("fattura.pdf")), {t}};
}

// The same three ruled tables printed narrow, their cells wrapping, and wide: a row is what the
// lines enclose, and a cell's lines join as printed. In the narrow one "12.400,00" wraps as
// "12.400,0" over "0", the heading "Variabili" as "Variabil" over "i", "aria-acqua" after its
// hyphen, and texts between words, one of them a word that fills its cell short of the blank
// after it; the first table's cells stand in the middle of their rows. The second has a header of
// two rows ("Importi" over "Imponibile" and "IVA 22%", the other headings over both); the third
// draws no lines between its rows.
TableFixture writer_wrapped_tables(bool narrow) {
  // Each cell is expected as its wrapped lines joined: a split word such as "12.400,0" over "0"
  // rejoins with no space.
  ExpectedTable costs{{1}, "pdf_ruled", true, {{"Reparto", "Fissi", "Variabili", "Note"}}};
  costs.rows.insert(
      costs.rows.end(),
      {{"Logistica", "12.400,00", "950,00", "Due magazzini in affitto"},
       {"Produzione", "8.300,00", "780,50", "Turno unico"},
       {"Amministrazione generale", "4.150,00", "120,00", "Consulenze esterne comprese"},
       {"Vendite", "2.900,00", "640,00", ""},
       {"Totale", "27.750,00", "2.490,50", ""}});
  ExpectedTable invoice{
      {1},
      "pdf_ruled",
      true,
      {{"Articolo", "Descrizione", "Quantità", "Importi · Imponibile", "Importi · IVA 22%"},
       {"PDC-9", "Pompa di calore aria-acqua", "1", "6.200,00 €", "1.364,00 €"},
       {"VT-12", "Valvola termostatica da radiatore", "10", "450,00 €", "99,00 €"},
       {"Totale", "", "", "6.650,00 €", "1.463,00 €"}}};
  ExpectedTable cash{{1},
                     "pdf_ruled",
                     true,
                     {{"Voce", "Entrate", "Uscite"},
                      {"Affitto", "1.200,00", "300,00"},
                      {"Stipendi", "8.400,00", "20,00"},
                      {"Utenze", "", "450,00"},
                      {"Manutenzione", "75,00", "12.000,00"}}};
  // Narrow and wide printings share the same three expected tables and differ only in the file
  // read.
  const std::string name = narrow ? "tabelle-strette.pdf" : "tabelle-larghe.pdf";
  return {name, read_file(fixture(name)), {costs, invoice, cash}};
}

// A table without lines whose descriptions wrap onto further lines, the last row's too.
TableFixture writer_estimate() {
  // Read from a file: an aligned table whose long descriptions wrap and are expected joined with
  // single spaces.
  ExpectedTable t;
  t.pages = {1};
  t.method = "pdf_aligned";
  t.rows = {{"Codice", "Descrizione dei lavori", "Q.tà", "Prezzo", "IVA"},
            {"L-01",
             "Rimozione del vecchio impianto di riscaldamento, con smaltimento dei materiali di "
             "risulta presso discarica autorizzata",
             "1", "850,00 €", "22%"},
            {"L-02", "Posa di nuove tubazioni in multistrato", "40", "12,50 €", "22%"},
            {"L-03",
             "Fornitura e installazione di caldaia a condensazione da 24 kW, compresi collegamenti "
             "elettrici e idraulici e prima accensione",
             "1", "2.350,00 €", "10%"},
            {"L-04", "Collaudo", "1", "150,00 €", "22%"},
            {"L-05", "Pratiche amministrative e dichiarazione di conformità dell'impianto", "1",
             "200,00 €", "22%"}};
  return {"preventivo.pdf", read_file(fixture("preventivo.pdf")), {t}};
}

// A table without lines over two pages, its header row repeated on the second.
TableFixture writer_register() {
  ExpectedTable t;
  t.pages = {1, 2};
  t.method = "pdf_aligned";
  // The header appears once, though printed on both pages; 70 rows follow.
  t.rows = {{"N.", "Data", "Motivo", "Importo"}};
  const char* reasons[] = {"Treno Bologna Milano", "Albergo due notti",   "Taxi aeroporto",
                           "Pranzo con cliente",   "Parcheggio stazione", "Noleggio auto"};
  for (int i = 1; i <= 70; ++i) {
    char date[16], amount[32];
    // Row i = 1 gives "06/02/2024" and "49,07 €", and its reason is reasons[1], "Albergo due
    // notti".
    std::snprintf(date, sizeof date, "%02d/%02d/2024", (i * 5) % 28 + 1, i % 6 + 1);
    std::snprintf(amount, sizeof amount, "%d,%02d €", (i * 37) % 400 + 12, (i * 7) % 100);
    t.rows.push_back({std::to_string(i), date, reasons[i % 6], amount});
  }
  return {"trasferte.pdf", read_file(fixture("trasferte.pdf")), {t}};
}

}  // namespace

// Builds every fixture at each call; those read from files read them again each time.
std::vector<TableFixture> pdf_table_fixtures() {
  return {ruled_invoice(),
          borderless_price_list(),
          two_page_table(),
          ruled_last_row_alone(),
          two_page_aligned_table(),
          two_tables_on_a_page(),
          merged_headers(),
          spreadsheet_with_grid(),
          spreadsheet_without_grid(),
          writer_estimate(),
          writer_invoice(),
          writer_register(),
          writer_wrapped_tables(true),
          writer_wrapped_tables(false),
          sheets_one_per_page(),
          last_row_alone(),
          prose_one_column(),
          prose_two_columns(),
          lists(),
          writer_letter()};
}

// A long document for throughput or paging tests: each page has prose, a 16-row table and more
// prose, with ruled tables on even page indices and aligned tables on odd ones; the expected
// tables are discarded.
std::string mixed_pdf(int pages) {
  std::vector<PdfPage> out;
  // One stream serves all pages and cells, so each page's text differs but the whole document is
  // the same on every run.
  Words words(99);
  for (int p = 0; p < pages; ++p) {
    PdfPage page;
    page.texts.push_back({270, 825, "Pagina " + std::to_string(p + 1), 8});
    // Fifteen lines from y 50, three of them paragraph ends, return 50 + 195 + 19.5 + 13 = 277.5,
    // where the table starts.
    double y = prose(page, words, 60, 535, 50, 15);
    // Codes join page and row, so page index 2, row 3 reads "R-203"; cells also draw from the word
    // stream.
    if (p % 2 == 0) {
      RuledTable t;
      t.top = y;
      t.widths = {70, 200, 100, 100};
      t.cells = {{"Codice", "Descrizione", "Quantità", "Importo"}};
      for (int r = 0; r < 15; ++r)
        t.cells.push_back({"R-" + std::to_string(p * 100 + r), "Voce di spesa " + words.next(),
                           std::to_string(r * 7 + 1), std::to_string(r * 113 + p) + ",50 €"});
      draw_ruled(page, t);
      // Sixteen rows of 18 plus a 20-point gap; from 277.5 the closing prose begins at 585.5.
      y += 16 * 18 + 20;
    } else {
      AlignedTable t;
      t.top = y;
      t.stops = {60, 300, 530};
      t.right_aligned = {false, false, true};
      t.cells = {{"Voce", "Categoria", "Saldo"}};
      for (int r = 0; r < 15; ++r)
        t.cells.push_back({"Conto " + std::to_string(p * 100 + r), "Categoria " + words.next(),
                           std::to_string(r * 271 + p) + ",00"});
      draw_aligned(page, t);
      y += 16 * 16 + 20;
    }
    // Fourteen closing lines from there end well above the page-number foot at 825.
    prose(page, words, 60, 535, y, 14);
    out.push_back(std::move(page));
  }
  return make_pdf(out);
}

}  // namespace ts::extractor::testing
