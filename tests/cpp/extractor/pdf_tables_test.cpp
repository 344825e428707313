// Tables on PDF pages, through the program: the cells, pages, segments and regions of each
// fixture, no table on running text, and pages given up on their budgets.
#include <gtest/gtest.h>

#include "pdf_table_fixtures.h"
#include "pdf_writer.h"
#include "program.h"

namespace ts::extractor::testing {
namespace {

using nlohmann::json;

std::vector<std::vector<std::string>> cell_texts(const json& rows) {
  std::vector<std::vector<std::string>> out;
  for (const json& row : rows) {
    out.emplace_back();
    for (const json& cell : row)
      out.back().push_back(cell.is_string() ? cell.get<std::string>() : "");
  }
  return out;
}

// Rows as the page reads them: padded to the widest row.
std::vector<std::vector<std::string>> padded(std::vector<std::vector<std::string>> rows) {
  std::size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.size());
  for (auto& r : rows) r.resize(width);
  return rows;
}

std::string dump(const std::vector<std::vector<std::string>>& rows) {
  std::string out;
  for (const auto& r : rows) {
    for (const auto& c : r) out += "[" + c + "]";
    out += "\n";
  }
  return out;
}

void expect_region(const json& geometry, const std::array<double, 4>& edges, double width,
                   double height) {
  ASSERT_TRUE(geometry.is_object()) << geometry.dump();
  for (int k = 0; k < 4; ++k)
    EXPECT_NEAR(geometry["bbox"][k].get<double>(), edges[k], 3.0)
        << "edge " << k << " of " << geometry.dump();
  EXPECT_NEAR(geometry["page_size"][0].get<double>(), width, 0.01);
  EXPECT_NEAR(geometry["page_size"][1].get<double>(), height, 0.01);
}

TEST(PdfTables, EachFixtureGivesItsTablesAndTheControlsNone) {
  for (const TableFixture& f : pdf_table_fixtures()) {
    SCOPED_TRACE(f.name);
    ProgramRun run = extract(f.name, f.pdf);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    json answer = run.json();
    ASSERT_EQ(answer["status"], "ok") << answer["issues"].dump();
    // The pages' text stays whole beside the tables.
    EXPECT_EQ(answer["texts"].size(), answer["pageCount"].get<std::size_t>());
    const json& tables = answer["tables"];
    ASSERT_EQ(tables.size(), f.tables.size()) << tables.dump().substr(0, 3000);
    for (std::size_t i = 0; i < f.tables.size(); ++i) {
      SCOPED_TRACE("table " + std::to_string(i + 1));
      const ExpectedTable& want = f.tables[i];
      const json& got = tables[i];
      EXPECT_EQ(got["id"], "pdf-table-" + std::to_string(i + 1));
      EXPECT_EQ(got["method"], want.method);
      EXPECT_EQ(got["header"], want.header);
      EXPECT_EQ(got["origin"], json({{"type", "page"}, {"page", want.pages.front()}}));
      EXPECT_EQ(got["pages"], json(want.pages));
      auto rows = padded(cell_texts(got["rows"]));
      EXPECT_EQ(rows, padded(want.rows)) << dump(rows);
      ASSERT_EQ(got["segments"].size(), want.pages.size());
      EXPECT_EQ(got["geometry"], got["segments"][0]["geometry"]);
      for (std::size_t s = 0; s < want.pages.size(); ++s) {
        const json& segment = got["segments"][s];
        EXPECT_EQ(segment["origin"], json({{"type", "page"}, {"page", want.pages[s]}}));
        if (s < want.regions.size()) expect_region(segment["geometry"], want.regions[s], 595, 842);
      }
    }
  }
}

// A header of two rows (headings over sub-headings in merged cells, the other headings over both
// rows) reads as one header row whose labels name both levels, over rows of data only. The merges
// of the header are gone with its second row; those of the data move up with their rows.
TEST(PdfTables, HeaderOfTwoRowsReadsAsOne) {
  const struct {
    const char* name;
    std::size_t table;
    std::vector<std::string> header;
    std::size_t data_rows;
    json spans;
  } cases[] = {
      {"reparti.pdf",
       0,
       {"Reparto", "Primo semestre · Ricavi", "Primo semestre · Costi", "Secondo semestre · Ricavi",
        "Secondo semestre · Costi"},
       4,
       json::array()},
      {"fattura.pdf",
       0,
       {"Articolo", "Descrizione", "Quantità", "Importi · Imponibile", "Importi · IVA 22%"},
       5,
       json::parse(R"([{"row": 6, "column": 1, "row_span": 1, "column_span": 3}])")},
      {"tabelle-strette.pdf",
       1,
       {"Articolo", "Descrizione", "Quantità", "Importi · Imponibile", "Importi · IVA 22%"},
       3,
       json::parse(R"([{"row": 4, "column": 1, "row_span": 1, "column_span": 3}])")},
  };
  const std::vector<TableFixture> fixtures = pdf_table_fixtures();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = std::find_if(fixtures.begin(), fixtures.end(),
                          [&](const TableFixture& x) { return x.name == c.name; });
    ASSERT_NE(f, fixtures.end());
    const json table = extract(f->name, f->pdf).json()["tables"][c.table];
    EXPECT_EQ(table["header"], true);
    const auto rows = cell_texts(table["rows"]);
    ASSERT_EQ(rows.size(), c.data_rows + 1) << dump(rows);
    EXPECT_EQ(rows[0], c.header);
    for (std::size_t r = 1; r < rows.size(); ++r)
      EXPECT_EQ(std::count(rows[r].begin(), rows[r].end(), rows[0][0]), 0) << dump(rows);
    EXPECT_EQ(table["spans"], c.spans);
  }
}

// The lines of a ruled cell join as printed: with a blank between words, without one where a
// word or a figure too wide for the cell was broken where the width ran out, or after a hyphen.
// Each case is a table of two columns whose second row holds, in its second cell, an upper line
// set `room` points short of the cell's right margin and the lower line under it.
TEST(PdfTables, LinesOfACellJoinAsPrinted) {
  const struct {
    const char* upper;  // drawn as given: a blank at its end is drawn too
    const char* lower;
    double room;
    const char* cell;
  } cases[] = {
      // Broken where the next character did not fit.
      {"12.400,0", "0", 3, "12.400,00"},
      {"Variabil", "i", 1, "Variabili"},
      {"AMMINISTRAZI", "ONE", 2, "AMMINISTRAZIONE"},
      // A figure that breaks after a separator, the rest being too wide for the line.
      {"1.420.", "440,00", 10, "1.420.440,00"},
      // A hyphen ends the line: the word goes on, however much room is left.
      {"aria-", "acqua", 40, "aria-acqua"},
      // Between words: room left for the next letter, or the blank drawn after the word, or a
      // word of several, or characters that do not make one word.
      {"Articolo", "nuovo", 9, "Articolo nuovo"},
      {"Amministrazione ", "generale", 1, "Amministrazione generale"},
      {"Due magazzini in", "affitto", 0.5, "Due magazzini in affitto"},
      {"389,81", "€", 1, "389,81 €"},
      {"Totale", "Generale", 0.5, "Totale Generale"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    // Text keeps 3 points from each line of its cell; rows of 18 points, the second of 30.
    const double left = 100, first = 160, margin = 3;
    const double right = first + margin + text_width(c.upper, 10) + c.room + margin;
    const double ys[] = {100, 118, 148, 166};
    PdfPage page;
    for (double y : ys) page.rules.push_back({left, y, right, y});
    for (double x : {left, first, right}) page.rules.push_back({x, ys[0], x, ys[3]});
    page.texts.push_back({left + margin, 112, "Voce", 10, true});
    page.texts.push_back({first + margin, 112, "Valore", 10, true});
    page.texts.push_back({left + margin, 130, "Prima"});
    page.texts.push_back({first + margin, 130, c.upper});
    page.texts.push_back({first + margin, 142, c.lower});
    page.texts.push_back({left + margin, 160, "Seconda"});
    page.texts.push_back({first + margin, 160, "x"});
    const json answer = extract("cella.pdf", make_pdf({page})).json();
    ASSERT_EQ(answer["tables"].size(), 1u) << answer.dump();
    EXPECT_EQ(cell_texts(answer["tables"][0]["rows"]),
              (std::vector<std::vector<std::string>>{
                  {"Voce", "Valore"}, {"Prima", c.cell}, {"Seconda", "x"}}));
  }
}

// The same tables printed narrow enough for their cells to wrap, and wide enough not to, give
// the same rows: as many as the lines enclose (in the third table, as the lines of text make).
TEST(PdfTables, NarrowTablesGiveTheRowsOfTheWideOnes) {
  const json narrow =
      extract("tabelle-strette.pdf", read_file(fixture("tabelle-strette.pdf"))).json();
  const json wide = extract("tabelle-larghe.pdf", read_file(fixture("tabelle-larghe.pdf"))).json();
  ASSERT_EQ(narrow["tables"].size(), 3u);
  ASSERT_EQ(wide["tables"].size(), 3u);
  const std::size_t rows[] = {6, 4, 5};
  for (std::size_t t = 0; t < 3; ++t) {
    SCOPED_TRACE("table " + std::to_string(t + 1));
    EXPECT_EQ(narrow["tables"][t]["rows"], wide["tables"][t]["rows"]);
    EXPECT_EQ(narrow["tables"][t]["spans"], wide["tables"][t]["spans"]);
    EXPECT_EQ(narrow["tables"][t]["rows"].size(), rows[t]);
  }
}

TEST(PdfTables, TextTouchingAColumnLineIsCutThere) {
  // Figures set right against the line and text set left against it read as one word; the line
  // between them decides where one cell ends.
  PdfPage page;
  const double xs[] = {100, 200, 300};
  for (int r = 0; r <= 3; ++r) page.rules.push_back({100, 100.0 + r * 16, 300, 100.0 + r * 16});
  for (double x : xs) page.rules.push_back({x, 100, x, 148});
  const char* cells[3][2] = {{"Quantità", "Articolo"}, {"1.250", "Viti"}, {"80", "Dadi"}};
  for (int r = 0; r < 3; ++r) {
    page.texts.push_back({199.6, 112.0 + r * 16, cells[r][0], 10, r == 0, true});
    page.texts.push_back({200.4, 112.0 + r * 16, cells[r][1], 10, r == 0});
  }
  json answer = extract("stretta.pdf", make_pdf({page})).json();
  ASSERT_EQ(answer["tables"].size(), 1u) << answer.dump();
  EXPECT_EQ(cell_texts(answer["tables"][0]["rows"]),
            (std::vector<std::vector<std::string>>{
                {"Quantità", "Articolo"}, {"1.250", "Viti"}, {"80", "Dadi"}}));
}

TEST(PdfTables, TurnedPageGivesRegionsOnThePageAsShown) {
  // Stored in landscape and turned to read upright: regions are on the page as shown.
  PdfPage page;
  page.turned = true;
  const double xs[] = {100, 250, 400};
  for (int r = 0; r <= 3; ++r) page.rules.push_back({100, 100.0 + r * 20, 400, 100.0 + r * 20});
  for (double x : xs) page.rules.push_back({x, 100, x, 160});
  const char* cells[3][2] = {{"Mese", "Vendite"}, {"Gennaio", "1.200"}, {"Febbraio", "1.350"}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 2; ++c) page.texts.push_back({xs[c] + 4, 114.0 + r * 20, cells[r][c]});
  const std::string pdf = make_pdf({page});
  json answer = extract("ruotata.pdf", pdf).json();
  ASSERT_EQ(answer["tables"].size(), 1u) << answer.dump();
  EXPECT_EQ(cell_texts(answer["tables"][0]["rows"])[2][1], "1.350");
  expect_region(answer["tables"][0]["geometry"], {100, 100, 400, 160}, 595, 842);
  json preview = render("ruotata.pdf", pdf, 1).json();
  EXPECT_EQ(preview["width"], 1240);
  EXPECT_EQ(preview["height"], 1754);
}

// Pages of thousands of separate cells are too many blocks for poppler's reading order, which
// compares them pairwise: they are read in full, line by line, and their tables still found and
// joined over the pages. (Their time is the benchmark's.)
TEST(PdfTables, CrowdedPagesAreReadLineByLine) {
  constexpr int kPages = 2, kRows = 50, kColumns = 60;
  ProgramRun run = extract("celle.pdf", make_dense_table_pdf(kPages, kRows, kColumns));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  json answer = run.json();
  ASSERT_EQ(answer["status"], "ok") << answer["issues"].dump();
  EXPECT_TRUE(answer["issues"].empty()) << answer["issues"].dump();
  std::vector<std::vector<std::string>> cells;
  for (int p = 0; p < kPages; ++p) {
    std::string text;
    for (int r = 0; r < kRows; ++r) {
      cells.emplace_back();
      for (int c = 0; c < kColumns; ++c) {
        cells.back().push_back(std::to_string((p * kRows * kColumns + r * kColumns + c) % 1000));
        text += (c ? " " : "") + cells.back().back();
      }
      text += "\n";
    }
    EXPECT_EQ(answer["texts"][p]["content"], text) << "page " << p + 1;
  }
  ASSERT_EQ(answer["tables"].size(), 1u);
  const json& table = answer["tables"][0];
  EXPECT_EQ(table["pages"], json({1, 2}));
  EXPECT_EQ(table["header"], false);
  EXPECT_EQ(cell_texts(table["rows"]), cells);
}

// Hostile pages: each is given up on its own budget (the reason says which) rather than holding
// the run, and the other pages of the document still count. Their time and memory are measured
// by the benchmark.
TEST(PdfTables, HostilePagesAreGivenUpWithinTheirBudgets) {
  struct Case {
    const char* name;
    std::string (*make)(bool between_text);
    const char* reason;
    bool drawn = false;  // the preview only draws the page's letters, in time
    std::size_t most_bytes = 12'000;
  } cases[] = {
      {"immagine.pdf", [](bool b) { return make_image_bomb_pdf(1'000'000, 1'000'000, b); },
       "immagine di 1000000×1000000 pixel oltre il limite di 150 milioni di pixel per pagina"},
      {"forme.pdf", [](bool b) { return make_form_bomb_pdf(40, "0 0 m 1 1 l S", b); },
       "elaborazione oltre il limite di 3 secondi"},
      {"forme-testo.pdf",
       [](bool b) { return make_form_bomb_pdf(40, "BT /F 12 Tf 72 720 Td (x) Tj ET", b); },
       "oltre"},
      {"testo.pdf", [](bool b) { return make_text_bomb_pdf(2'000'000, b); },
       "oltre 400000 caratteri di testo", true},
      // A gibibyte of blanks holds no operator: without the bound the time is never checked.
      {"spazi.pdf", [](bool b) { return make_blank_stream_pdf(1ull << 30, b); },
       "contenuto della pagina oltre il limite di 64 MiB", false, 1'100'000},
      {"spazi-forma.pdf", [](bool b) { return make_blank_stream_pdf(1ull << 30, b, true); },
       "contenuto della pagina oltre il limite di 64 MiB", false, 1'100'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string alone = c.make(false);
    EXPECT_LT(alone.size(), c.most_bytes);
    ProgramRun run = extract(c.name, alone);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    json answer = run.json();
    EXPECT_EQ(answer["status"], "error");
    const std::string message = answer["issues"][0]["message"];
    EXPECT_EQ(message.rfind("Pagina 1 non", 0), 0u) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;

    ProgramRun preview = render(c.name, alone, 1);
    if (!c.drawn) {
      EXPECT_EQ(preview.exit_code, 1);
      EXPECT_EQ(preview.err.rfind("Anteprima della pagina 1 non disponibile: ", 0), 0u)
          << preview.err;
    }

    // Between two plain pages: a partial answer, the hostile page named in an issue.
    json partial = extract(c.name, c.make(true)).json();
    EXPECT_EQ(partial["status"], "ok");
    ASSERT_EQ(partial["texts"].size(), 2u);
    EXPECT_EQ(partial["texts"][0]["origin"]["page"], 1);
    EXPECT_EQ(partial["texts"][1]["origin"]["page"], 3);
    ASSERT_EQ(partial["issues"].size(), 1u);
    EXPECT_EQ(partial["issues"][0]["code"], "page_budget");
    EXPECT_EQ(partial["issues"][0]["message"].get<std::string>().rfind("Pagina 2 non", 0), 0u);
  }
}

}  // namespace
}  // namespace ts::extractor::testing
