// Spreadsheets through the program: the same workbook in every format gives the same tables.
#include <gtest/gtest.h>

#include "office_writer.h"
#include "program.h"
#include "xls_writer.h"

namespace ts::extractor::testing {
namespace {

using nlohmann::json;

// Rows "Dati" must give in every format. The blank sheet row stays inside the table as an empty
// array, and a missing boolean in the last row is null. Dates read as ISO text and booleans as
// TRUE/FALSE, however each format stores them.
json expected_dati_rows() {
  json rows = json::parse(R"([
    ["Progetto", "Importo", "Data", "Attivo", "Totale"],
    ["Alfa", "1200", "2024-01-15", "TRUE", "2400"],
    [],
    ["Beta", "0.1", "1999-12-31", "FALSE", "0.2"],
    ["Gamma è", "1234567.891", "2024-02-29", null, "2469135.782"]
  ])");
  return rows;
}

// The file name goes to extract along with the bytes, so its extension picks the reader. A nonzero
// exit is reported with stderr, but the answer is still returned so later checks show what came
// out.
json answer_for(const std::string& name) {
  ProgramRun run = extract(name, read_file(fixture(name)));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.json();
}

// ASSERT returns from this function on a bad status or a wrong table count, so tables[0] and
// tables[1] are read only when both exist. `method` names the reader expected to produce the first
// table.
void expect_workbook(const json& answer, const std::string& method) {
  ASSERT_EQ(answer["status"], "ok") << answer.dump();
  ASSERT_EQ(answer["tables"].size(), 2u) << answer.dump();  // the empty sheet gives no table
  const json& dati = answer["tables"][0];
  EXPECT_EQ(dati["method"], method);
  EXPECT_EQ(dati["origin"]["sheet"], "Dati");
  // Origins are 1-based: B3 is row 3, column 2. The XLSB copy writes the same cells at 0-based row
  // 2, column 1.
  EXPECT_EQ(dati["origin"]["row_start"], 3);
  EXPECT_EQ(dati["origin"]["column_start"], 2);
  EXPECT_EQ(dati["header"], true);
  EXPECT_EQ(dati["rows"], expected_dati_rows());
  const json& places = answer["tables"][1];
  EXPECT_EQ(places["origin"]["sheet"], "Località è");
  EXPECT_EQ(places["origin"]["row_start"], 1);
  EXPECT_EQ(places["rows"], json::parse(R"([["Città", "Abitanti"], ["Roma", "2800000"],
                                            ["Forlì", "117946"]])"));
}

// workbook.fods saved by LibreOffice as XLSX, XLS and ODS; the XLSB copy is written here.
std::string workbook_xlsb() {
  using C = XlsbCell;
  // XlsbCell fields as used here are row and column (0-based), kind, text, number and style. Style
  // 1 selects the second XF make_xlsb writes, the built-in date format 14. Row 4 is never written,
  // which gives the empty row in the expected rows, and row 6 has no column 4, which gives the
  // null.
  std::vector<XlsbCell> dati;
  const char* head[] = {"Progetto", "Importo", "Data", "Attivo", "Totale"};
  for (unsigned c = 0; c < 5; ++c) dati.push_back({2, 1 + c, C::kText, head[c]});
  dati.push_back({3, 1, C::kText, "Alfa"});
  // kRk carries only whole numbers, because make_xlsb stores the value as a shifted integer.
  dati.push_back({3, 2, C::kRk, "", 1200});
  // With style 1 the expected rows read 45306 as 2024-01-15, 36525 as 1999-12-31 and 45351 as
  // 2024-02-29.
  dati.push_back({3, 3, C::kNumber, "", 45306, 1});
  dati.push_back({3, 4, C::kBool, "", 1});
  // Only the cached result is stored behind an empty formula, so 2400 is what must be shown.
  dati.push_back({3, 5, C::kFormulaNumber, "", 2400});
  dati.push_back({5, 1, C::kText, "Beta"});
  dati.push_back({5, 2, C::kNumber, "", 0.1});
  dati.push_back({5, 3, C::kNumber, "", 36525, 1});
  dati.push_back({5, 4, C::kBool, "", 0});
  dati.push_back({5, 5, C::kFormulaNumber, "", 0.2});
  dati.push_back({6, 1, C::kText, "Gamma è"});
  dati.push_back({6, 2, C::kNumber, "", 1234567.891});
  dati.push_back({6, 3, C::kNumber, "", 45351, 1});
  dati.push_back({6, 5, C::kFormulaNumber, "", 2469135.782});
  // This sheet starts at row 0, column 0, hence row_start 1 in expect_workbook.
  std::vector<XlsbCell> places{{0, 0, C::kText, "Città"}, {0, 1, C::kText, "Abitanti"},
                               {1, 0, C::kText, "Roma"},  {1, 1, C::kRk, "", 2800000},
                               {2, 0, C::kText, "Forlì"}, {2, 1, C::kRk, "", 117946}};
  // "Vuoto" has no cells and must give no table, which is why exactly two tables are expected.
  return make_xlsb({{"Dati", dati}, {"Località è", places}, {"Vuoto", {}}});
}

TEST(Workbook, SameRowsAndSheetNamesInEveryFormat) {
  expect_workbook(answer_for("workbook.xlsx"), "xlsx_ooxml");
  expect_workbook(answer_for("workbook.ods"), "ods_odf");
  expect_workbook(answer_for("workbook.xls"), "xls_biff");
  // No XLSB fixture file is read; its bytes are built above and passed straight to extract.
  ProgramRun xlsb = extract("workbook.xlsb", workbook_xlsb());
  ASSERT_EQ(xlsb.exit_code, 0) << xlsb.err;
  expect_workbook(xlsb.json(), "xlsb_binary");
  // An XLSM is an XLSX with macros; the same reader answers.
  ProgramRun xlsm = extract("workbook.xlsm", read_file(fixture("workbook.xlsx")));
  ASSERT_EQ(xlsm.exit_code, 0) << xlsm.err;
  expect_workbook(xlsm.json(), "xlsx_ooxml");
}

TEST(Xls, FormulaResultsSavedBySpreadsheetProgram) {
  // Saved by LibreOffice: a text formula (=B4&" e "&B6) keeps its result in a STRING record, the
  // last one (10,000 characters) continued over a CONTINUE record.
  json table = answer_for("formulas.xls")["tables"][0];
  EXPECT_EQ(table["origin"]["sheet"], "Formule");
  ASSERT_EQ(table["rows"].size(), 5u) << table.dump();
  json last = table["rows"][4];
  ASSERT_EQ(last.size(), 6u) << last.dump();
  EXPECT_EQ(last[0], "Caffè e Decimali");
  EXPECT_EQ(last[1], "0.25");
  EXPECT_EQ(last[2], "FALSE");
  EXPECT_EQ(last[3], "2024-02-29");
  // An empty text result becomes null, not "".
  EXPECT_EQ(last[4], nullptr);  // an empty text result
  std::string repeated;
  // 5000 × "ab" makes the 10,000-character result that spans the CONTINUE record.
  for (int i = 0; i < 5000; ++i) repeated += "ab";
  EXPECT_EQ(last[5], repeated);
}

TEST(Xls, EveryKindOfCellRecord) {
  using C = XlsCell;
  // Shared strings long enough to cross CONTINUE records, in 8-bit and in 16-bit characters.
  const std::string long_narrow = std::string(12000, 'n') + "è" + std::string(9000, 'm');
  const std::string long_wide = std::string(5000, 'w') + "☃" + std::string(5000, 'v');
  // Going by the expected rows, style 1 shows a date, 2 a date-time, 3 a two-decimal percentage,
  // and 4 turns serial 59 into a date. Error 7 reads as #DIV/0! and 0x2A as #N/A.
  const std::vector<C> cells{
      {0, 0, C::kText, "Voce"},
      {0, 1, C::kText, long_narrow},
      {0, 2, C::kText, long_wide},
      {0, 3, C::kLabel, "Etichetta ☃"},
      {1, 0, C::kRk, "", 1200},
      {1, 1, C::kNumber, "", 0.1},
      {1, 2, C::kNumber, "", 45306, 1},
      {1, 3, C::kNumber, "", 45306.75, 2},
      {1, 4, C::kNumber, "", 0.125, 3},
      {1, 5, C::kNumber, "", 59, 4},
      {2, 0, C::kBool, "", 1, 5},
      {2, 1, C::kError, "", 7},
      {2, 2, C::kFormulaNumber, "", 2400},
      {2, 3, C::kFormulaText, "Caffè e Decimali"},
      {2, 4, C::kFormulaBool, "", 0},
      {2, 5, C::kFormulaError, "", 0x2A},
  };
  // The same serials read under both bases. 45306 is 2024-01-15 in the 1900 system and 2028-01-16
  // in the 1904 system; 59 is 1900-02-28 in one and 1904-02-29 in the other.
  struct Case {
    bool date1904;
    const char* date;
    const char* date_time;
    const char* serial59;
  } cases[] = {
      {false, "2024-01-15", "2024-01-15 18:00:00", "1900-02-28"},
      {true, "2028-01-16", "2028-01-16 18:00:00", "1904-02-29"},
  };
  for (const Case& c : cases) {
    ProgramRun run =
        extract("tipi.xls",
                make_xls({{"Tipi", cells}, {"Altro ☃", {{0, 0, C::kText, "Voce"}}}}, c.date1904));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    json answer = run.json();
    ASSERT_EQ(answer["status"], "ok") << answer["issues"].dump();
    json expected = {{"Voce", long_narrow, long_wide, "Etichetta ☃"},
                     {"1200", "0.1", c.date, c.date_time, "12.50%", c.serial59},
                     {"TRUE", "#DIV/0!", "2400", "Caffè e Decimali", "FALSE", "#N/A"}};
    EXPECT_EQ(answer["tables"][0]["rows"], expected) << c.date1904;
    EXPECT_EQ(answer["tables"][1]["origin"]["sheet"], "Altro ☃");
  }
}

TEST(Xlsx, CellTypesStylesAndDateSystems) {
  // A cell's s attribute indexes cellXfs. s=1 is built-in format 14 (a date), s=2 is custom
  // "0.0%", s=3 is a custom date-time, and s=4 is built-in 20, which the expected row shows as
  // "12:00:00".
  const std::string styles =
      R"(<numFmts><numFmt numFmtId="164" formatCode="0.0%"/><numFmt numFmtId="165" formatCode="dd/mm/yyyy\ hh:mm"/></numFmts>)"
      R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/><xf numFmtId="165"/><xf numFmtId="20"/></cellXfs>)";
  const std::string strings =
      R"(<si><t>Nome</t></si><si><r><t>Ric</t></r><r><t xml:space="preserve">co &amp; co</t></r><rPh><t>x</t></rPh></si>)";
  const std::string sheet =
      R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>)"
      R"(<row r="2"><c r="A2" s="1"><v>43844</v></c><c r="B2" s="2"><v>0.125</v></c><c r="C2" s="3"><v>43844.75</v></c>)"
      R"(<c r="D2" s="4"><v>0.5</v></c><c r="E2" t="b"><v>0</v></c><c r="F2" t="e"><v>#DIV/0!</v></c></row>)"
      R"(<row r="3"><c t="inlineStr"><is><t>in linea</t></is></c><c t="str"><f>A1&amp;"x"</f><v>Nomex</v></c><c><f>1/3</f><v>0.33333333333333331</v></c><c><f>NOW()</f></c></row>)";
  struct Case {
    const char* name;
    const char* workbook_pr;
    const char* date;
    const char* date_time;
  } cases[] = {
      {"1900 system", "", "2020-01-14", "2020-01-14 18:00:00"},
      {"1904 system", R"(<workbookPr date1904="1"/>)", "2024-01-15", "2024-01-15 18:00:00"},
      {"1904 system spelled true", R"(<workbookPr date1904="true"/>)", "2024-01-15",
       "2024-01-15 18:00:00"},
  };
  for (const Case& c : cases) {
    ProgramRun run =
        extract("tipi.xlsx", make_xlsx({{"Tipi", sheet}}, c.workbook_pr, styles, strings));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    json table = run.json()["tables"][0];
    json expected = {{"Nome", "Ricco & co"},
                     {c.date, "12.5%", c.date_time, "12:00:00", "FALSE", "#DIV/0!"},
                     {"in linea", "Nomex", "0.333333333333333"}};
    EXPECT_EQ(table["rows"], expected) << c.name;
    EXPECT_EQ(table["origin"]["sheet"], "Tipi") << c.name;
  }
}

TEST(Xlsx, SheetStartingAtB3KeepsBlankRowsAndColumnsInside) {
  const std::string sheet =
      R"(<row r="3"><c r="B3" t="inlineStr"><is><t>a</t></is></c><c r="D3" t="inlineStr"><is><t>c</t></is></c></row>)"
      R"(<row r="5"><c r="B5"><v>1</v></c><c r="D5"><v>3</v></c></row>)";
  ProgramRun run =
      extract("b3.xlsx", make_xlsx({{"Foglio1", sheet}}, "", "<cellXfs><xf/></cellXfs>"));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  json table = run.json()["tables"][0];
  EXPECT_EQ(table["origin"]["row_start"], 3);
  EXPECT_EQ(table["origin"]["column_start"], 2);
  // Data starts at B3. The missing row 4 stays as [] and the missing column C as null, because
  // both lie inside the table.
  EXPECT_EQ(table["rows"], json::parse(R"([["a", null, "c"], [], ["1", null, "3"]])"));
}

// The text a cell shows is stored beside its value: it tells how many decimals a percentage
// shows and whether a date-time at midnight shows its time, as the spreadsheet that wrote it does.
TEST(Ods, PercentagesAndMidnightsAsTheCellShowsThem) {
  // Builds one ODS cell from its attributes and the text it shows.
  auto cell = [](const std::string& attributes, const std::string& shown) {
    return "<table:table-cell " + attributes + "><text:p>" + shown + "</text:p></table:table-cell>";
  };
  const std::string row =
      cell(R"(office:value-type="percentage" office:value="0.001")", "0.10%") +
      cell(R"(office:value-type="percentage" office:value="0.125")", "12,5 %") +
      cell(R"(office:value-type="percentage" office:value="0.3")", "30%") +
      cell(R"(office:value-type="percentage" office:value="0.1234")", "") +
      cell(R"(office:value-type="date" office:date-value="1995-01-01T00:00:00")",
           "1995-01-01 00:00:00") +
      cell(R"(office:value-type="date" office:date-value="1995-01-01T00:00:00")", "01/01/95") +
      cell(R"(office:value-type="date" office:date-value="1995-01-01")", "1995-01-01 00:00:00") +
      cell(R"(office:value-type="date" office:date-value="1995-01-01")", "01/01/95") +
      cell(R"(office:value-type="date" office:date-value="1995-01-01T10:30:00")", "01/01/95");
  const std::string content =
      R"(<?xml version="1.0"?><office:document-content xmlns:office="o" xmlns:table="t" xmlns:text="x"><office:body><office:spreadsheet><table:table table:name="Quote"><table:table-row>)" +
      row +
      "</table:table-row></table:table></office:spreadsheet></office:body></"
      "office:document-content>";
  ProgramRun run = extract(
      "quote.ods", make_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false},
                             {"content.xml", content}}));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The shown text decides the format. "12,5 %" keeps one decimal, giving "12.5%", and an empty
  // shown text falls back to "12.34%". A midnight shown with its time keeps 00:00:00, a midnight
  // shown as a date does not, and 10:30 keeps its time even when shown as a date.
  EXPECT_EQ(run.json()["tables"][0]["rows"][0],
            json::parse(R"(["0.10%", "12.5%", "30%", "12.34%", "1995-01-01 00:00:00",
                            "1995-01-01", "1995-01-01 00:00:00", "1995-01-01",
                            "1995-01-01 10:30:00"])"));
}

// A duration or a repeat count that no spreadsheet writes is read as the cell shows it, or as one
// copy: never as garbage, nor as 2^64 copies.
TEST(Ods, DurationsAndRepeatCountsOutOfRange) {
  auto cell = [](const std::string& attributes, const std::string& shown) {
    return "<table:table-cell " + attributes + "><text:p>" + shown + "</text:p></table:table-cell>";
  };
  auto time = [&](const std::string& value, const std::string& shown) {
    return cell(R"(office:value-type="time" office:time-value=")" + value + "\"", shown);
  };
  // 59.6 s rounds to "00:01:00". Values that cannot be a real duration (3·10^15 hours, 1E300 s, a
  // negative field, NaN) fall back to the shown text. 2501999792983 h 36 min 32 s is exactly 2^53
  // seconds and is still read; 2 seconds more is beyond that and shows "oltre".
  const std::string durations =
      time("PT10H30M05S", "10:30:05") + time("PT36H00M00S", "36:00:00") +
      time("PT00H00M59.6S", "00:01:00") + time("-PT01H30M00S", "-01:30:00") +
      time("PT3000000000000000H", "troppo") + time("PT1E300S", "enorme") + time("PT-5H", "meno") +
      time("PTNANS", "nan") + time("PT2501999792983H36M32S", "2^53 s") +
      time("PT2501999792983H36M34S", "oltre");
  const std::string a = cell(R"(office:value-type="string")", "a");
  const std::string content =
      R"(<?xml version="1.0"?><office:document-content xmlns:office="o" xmlns:table="t" xmlns:text="x"><office:body><office:spreadsheet><table:table table:name="Durate"><table:table-row>)" +
      durations +
      R"(</table:table-row></table:table><table:table table:name="Ripetute"><table:table-row table:number-rows-repeated="-5"><table:table-cell table:number-columns-repeated="-1" office:value-type="string"><text:p>a</text:p></table:table-cell>)" +
      a + R"(</table:table-row><table:table-row table:number-rows-repeated="x2">)" + a +
      R"(<table:table-cell table:number-columns-repeated="0"/><table:table-cell table:number-columns-repeated="+2" office:value-type="string"><text:p>b</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet></office:body></office:document-content>)";
  ProgramRun run = extract(
      "durate.ods", make_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false},
                              {"content.xml", content}}));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  json answer = run.json();
  EXPECT_EQ(answer["tables"][0]["rows"][0],
            json::parse(R"(["10:30:05", "36:00:00", "00:01:00", "-01:30:00", "troppo", "enorme",
                            "meno", "nan", "2501999792983:36:32", "oltre"])"));
  // Counts -5, -1 and x2 each give one copy, 0 gives one empty cell (the null), and "+2" gives two
  // copies of "b".
  EXPECT_EQ(answer["tables"][1]["rows"], json::parse(R"([["a", "a"], ["a", null, "b", "b"]])"));
}

TEST(Ods, RepeatedRowsAndColumnsAreNotExpandedBlindly) {
  auto ods = [](const std::string& table_xml) {
    return make_zip(
        {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false},
         {"content.xml",
          R"(<?xml version="1.0"?><office:document-content xmlns:office="o" xmlns:table="t" xmlns:text="x"><office:body><office:spreadsheet>)" +
              table_xml + "</office:spreadsheet></office:body></office:document-content>"}});
  };
  const std::string cell_a =
      R"(<table:table-cell office:value-type="string"><text:p>a</text:p></table:table-cell>)";
  // A million empty rows and 16000 empty columns between the data, then a trailing million.
  ProgramRun sparse = extract(
      "rado.ods",
      ods(R"(<table:table table:name="Rado"><table:table-row>)" + cell_a +
          R"(<table:table-cell table:number-columns-repeated="16000"/>)" + cell_a +
          R"(</table:table-row><table:table-row table:number-rows-repeated="3"><table:table-cell table:number-columns-repeated="1024"/></table:table-row><table:table-row>)" +
          cell_a +
          R"(</table:table-row><table:table-row table:number-rows-repeated="1048000"><table:table-cell table:number-columns-repeated="1024"/></table:table-row></table:table>)"));
  ASSERT_EQ(sparse.exit_code, 0) << sparse.err;
  json table = sparse.json()["tables"][0];
  // The 16000 empty columns between the two "a" cells are kept (1 + 16000 + 1 = 16002), and so are
  // the three blank rows. The trailing 1048000 empty rows, and the empty columns after an "a", are
  // dropped.
  ASSERT_EQ(table["rows"].size(), 5u);
  EXPECT_EQ(table["rows"][0].size(), 16002u);
  EXPECT_EQ(table["rows"][4], json::parse(R"(["a"])"));

  // Repeated content is expanded, up to the row limit, with a warning.
  ProgramRun repeated = extract(
      "ripetuto.ods",
      ods(R"(<table:table table:name="Copie"><table:table-row table:number-rows-repeated="3">)" +
          cell_a +
          R"(<table:table-cell office:value-type="float" office:value="2" table:number-columns-repeated="2"/></table:table-row>)"
          R"(<table:table-row table:number-rows-repeated="2000000">)" +
          cell_a + R"(</table:table-row></table:table>)"));
  ASSERT_EQ(repeated.exit_code, 0) << repeated.err;
  json copies = repeated.json();
  EXPECT_EQ(copies["tables"][0]["rows"][0], json::parse(R"(["a", "2", "2"])"));
  EXPECT_EQ(copies["tables"][0]["rows"][2], json::parse(R"(["a", "2", "2"])"));
  // Rows repeated with content are expanded, but 3 + 2,000,000 rows stop at 100000, and an issue
  // reports the cut.
  EXPECT_EQ(copies["tables"][0]["rows"].size(), 100000u);
  EXPECT_NE(copies["issues"].dump().find("oltre 100000 righe"), std::string::npos);
}

}  // namespace
}  // namespace ts::extractor::testing
