// DOCX tables (merged and nested cells) and paragraph texts, through the program.
#include <gtest/gtest.h>

#include "office_writer.h"
#include "program.h"

namespace ts::extractor::testing {
namespace {

using nlohmann::json;

std::string p(const std::string& text) {
  return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>";
}
std::string tc(const std::string& content, const std::string& props = "") {
  return "<w:tc>" + (props.empty() ? "" : "<w:tcPr>" + props + "</w:tcPr>") + content + "</w:tc>";
}
std::string tr(const std::string& cells) {
  return "<w:tr>" + cells + "</w:tr>";
}
std::string tbl(const std::string& rows) {
  return "<w:tbl><w:tblGrid/>" + rows + "</w:tbl>";
}

TEST(Docx, MergedCellsAndParagraphs) {
  const std::string restart = R"(<w:vMerge w:val="restart"/>)", cont = "<w:vMerge/>";
  const std::string body = p("Introduzione al documento") +
                           tbl(tr(tc(p("Regione")) + tc(p("Prodotto")) + tc(p("Vendite"))) +
                               tr(tc(p("Nord"), restart) + tc(p("A")) + tc(p("10"))) +
                               tr(tc("<w:p/>", cont) + tc(p("B")) + tc(p("20"))) +
                               tr(tc(p("Totale"), R"(<w:gridSpan w:val="2"/>)") + tc(p("30")))) +
                           p("Conclusione") + "<w:p/>";
  ProgramRun run = extract("vendite.docx", make_docx(body));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  json answer = run.json();
  ASSERT_EQ(answer["status"], "ok");
  ASSERT_EQ(answer["tables"].size(), 1u);
  json table = answer["tables"][0];
  EXPECT_EQ(table["method"], "docx_table");
  EXPECT_EQ(table["origin"]["part"], "word/document.xml");
  EXPECT_EQ(table["header"], true);
  // The vertical merge repeats its value downwards; the horizontal one leaves the covered cell
  // empty. Both are listed.
  EXPECT_EQ(table["rows"], json::parse(R"([["Regione", "Prodotto", "Vendite"], ["Nord", "A", "10"],
                                          ["Nord", "B", "20"], ["Totale", null, "30"]])"));
  EXPECT_EQ(table["spans"],
            json::parse(R"([{"row": 2, "column": 1, "row_span": 2, "column_span": 1},
                                           {"row": 4, "column": 1, "row_span": 1, "column_span": 2}])"));
  ASSERT_EQ(answer["texts"].size(), 2u);
  EXPECT_EQ(answer["texts"][0]["content"], "Introduzione al documento");
  EXPECT_EQ(answer["texts"][1]["content"], "Conclusione");
}

// A header of several rows reads as one whose labels name every level, over rows of data only;
// the merges of the header go with its rows, those of the data move up with theirs. A first row
// spanning columns over a row of names is no header of two rows when nothing else says so (no
// heading runs down beside them, no figure follows).
TEST(Docx, HeaderOfSeveralRowsReadsAsOne) {
  const std::string down = R"(<w:vMerge w:val="restart"/>)", on = "<w:vMerge/>";
  auto across = [](int n) { return R"(<w:gridSpan w:val=")" + std::to_string(n) + R"("/>)"; };
  const struct {
    const char* name;
    std::string body;
    json rows;
    json spans;
  } cases[] = {
      {"headings over two rows",
       tbl(tr(tc(p("Articolo"), down) + tc(p("Quantità"), down) + tc(p("Importi"), across(2))) +
           tr(tc("<w:p/>", on) + tc("<w:p/>", on) + tc(p("Imponibile")) + tc(p("IVA 22%"))) +
           tr(tc(p("VT-12")) + tc(p("10")) + tc(p("450,00")) + tc(p("99,00"))) +
           tr(tc(p("Totale"), across(2)) + tc(p("450,00")) + tc(p("99,00")))),
       json::parse(R"([["Articolo", "Quantità", "Importi · Imponibile", "Importi · IVA 22%"],
                      ["VT-12", "10", "450,00", "99,00"], ["Totale", null, "450,00", "99,00"]])"),
       json::parse(R"([{"row": 3, "column": 1, "row_span": 1, "column_span": 2}])")},
      {"a title over the headings",
       tbl(tr(tc(p("Riepilogo"), across(3))) + tr(tc(p("Voce")) + tc(p("Q1")) + tc(p("Q2"))) +
           tr(tc(p("Affitto")) + tc(p("100")) + tc(p("120")))),
       json::parse(R"([["Riepilogo · Voce", "Riepilogo · Q1", "Riepilogo · Q2"],
                      ["Affitto", "100", "120"]])"),
       json::array()},
      {"names under a merged cell",
       tbl(tr(tc(p("Contatti"), across(2))) + tr(tc(p("Mario")) + tc(p("Rossi"))) +
           tr(tc(p("Luisa")) + tc(p("Bianchi")))),
       json::parse(R"([["Contatti"], ["Mario", "Rossi"], ["Luisa", "Bianchi"]])"),
       json::parse(R"([{"row": 1, "column": 1, "row_span": 1, "column_span": 2}])")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run = extract("tabella.docx", make_docx(c.body));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const json table = run.json()["tables"][0];
    EXPECT_EQ(table["header"], true);
    EXPECT_EQ(table["rows"], c.rows);
    EXPECT_EQ(table["spans"], c.spans);
  }
}

// The ruled tables that LibreOffice saved as DOCX read as they do printed to PDF: the header of
// two rows as one.
TEST(Docx, RuledTablesReadAsTheirPdf) {
  const json docx =
      extract("tabelle-larghe.docx", read_file(fixture("tabelle-larghe.docx"))).json();
  const json pdf = extract("tabelle-larghe.pdf", read_file(fixture("tabelle-larghe.pdf"))).json();
  ASSERT_EQ(docx["tables"].size(), 3u);
  for (std::size_t t = 0; t < 2; ++t) {
    SCOPED_TRACE("table " + std::to_string(t + 1));
    EXPECT_EQ(docx["tables"][t]["header"], true);
    EXPECT_EQ(docx["tables"][t]["rows"], pdf["tables"][t]["rows"]);
    EXPECT_EQ(docx["tables"][t]["spans"], pdf["tables"][t]["spans"]);
  }
  EXPECT_EQ(docx["tables"][1]["rows"][0],
            json::parse(R"(["Articolo", "Descrizione", "Quantità", "Importi · Imponibile",
                            "Importi · IVA 22%"])"));
}

TEST(Docx, NestedTablesComeOutAsTheirOwnTables) {
  const std::string inner = tbl(tr(tc(p("x")) + tc(p("y"))) + tr(tc(p("1")) + tc(p("2"))));
  const std::string body = tbl(tr(tc(p("Voce")) + tc(p("Dettaglio"))) +
                               tr(tc(p("Prima")) + tc(p("sopra") + inner + p("sotto"))));
  ProgramRun run = extract("annidate.docx", make_docx(body));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  json answer = run.json();
  ASSERT_EQ(answer["tables"].size(), 2u);
  EXPECT_EQ(answer["tables"][0]["rows"],
            json::parse(R"([["Voce", "Dettaglio"], ["Prima", "sopra\nsotto"]])"));
  EXPECT_EQ(answer["tables"][1]["rows"], json::parse(R"([["x", "y"], ["1", "2"]])"));
  EXPECT_EQ(answer["tables"][1]["parent"], answer["tables"][0]["id"]);
  EXPECT_TRUE(answer["texts"].empty());
}

TEST(Docx, TextOnlyDocumentIsStillAnAnswer) {
  ProgramRun run = extract("lettera.docx", make_docx(p("Gentile cliente,") + p("a presto.")));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  json answer = run.json();
  EXPECT_EQ(answer["status"], "ok");
  EXPECT_TRUE(answer["tables"].empty());
  EXPECT_EQ(answer["texts"].size(), 2u);
}

}  // namespace
}  // namespace ts::extractor::testing
