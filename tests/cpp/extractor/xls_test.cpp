// Spreadsheets through the program: the same workbook in every format gives the same tables.
#include <gtest/gtest.h>

#include "program.h"

namespace ts::extractor::testing {
namespace {

using nlohmann::json;

json expected_dati_rows(bool booleans_as_numbers) {
  json rows = json::parse(R"([
    ["Progetto", "Importo", "Data", "Attivo", "Totale"],
    ["Alfa", "1200", "2024-01-15", "TRUE", "2400"],
    [],
    ["Beta", "0.1", "1999-12-31", "FALSE", "0.2"],
    ["Gamma è", "1234567.891", "2024-02-29", null, "2469135.782"]
  ])");
  if (booleans_as_numbers) {
    rows[1][3] = "1";
    rows[3][3] = "0";
  }
  return rows;
}

json answer_for(const std::string& name) {
  ProgramRun run = extract(name, read_file(fixture(name)));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.json();
}

// LibreOffice saves booleans into XLS as plain numbers 1 and 0, so that copy has no booleans.
void expect_workbook(const json& answer, const std::string& method,
                     bool booleans_as_numbers = false) {
  ASSERT_EQ(answer["status"], "ok") << answer.dump();
  ASSERT_EQ(answer["tables"].size(), 2u) << answer.dump();  // the empty sheet gives no table
  const json& dati = answer["tables"][0];
  EXPECT_EQ(dati["method"], method);
  EXPECT_EQ(dati["origin"]["sheet"], "Dati");
  EXPECT_EQ(dati["origin"]["row_start"], 3);
  EXPECT_EQ(dati["origin"]["column_start"], 2);
  EXPECT_EQ(dati["header"], true);
  EXPECT_EQ(dati["rows"], expected_dati_rows(booleans_as_numbers));
  const json& places = answer["tables"][1];
  EXPECT_EQ(places["origin"]["sheet"], "Località è");
  EXPECT_EQ(places["origin"]["row_start"], 1);
  EXPECT_EQ(places["rows"], json::parse(R"([["Città", "Abitanti"], ["Roma", "2800000"],
                                            ["Forlì", "117946"]])"));
}

TEST(Workbook, Xls) { expect_workbook(answer_for("workbook.xls"), "xls_biff", true); }

}  // namespace
}  // namespace ts::extractor::testing
