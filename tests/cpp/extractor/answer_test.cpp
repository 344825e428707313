#include "extractor/answer.h"

#include <gtest/gtest.h>

namespace ts::extractor {
namespace {

using nlohmann::json;

Table table_of(std::size_t rows, std::size_t columns, const std::string& cell = "x") {
  Table t;
  t.id = "t";
  t.label = "Foglio Dati";
  t.rows.assign(rows, Row(columns, Cell(cell)));
  return t;
}

bool has_issue(const std::vector<Issue>& issues, const std::string& text) {
  for (const Issue& i : issues)
    if (i.message.find(text) != std::string::npos && i.level == "warning") return true;
  return false;
}

TEST(TableLimits, CutsToThePageLimitsWithAWarning) {
  struct Case {
    const char* name;
    std::size_t rows, columns;
    std::size_t kept_rows, kept_columns;
    const char* warning;
  } cases[] = {
      {"rows at the limit", 100000, 1, 100000, 1, nullptr},
      {"one row too many", 100001, 1, 100000, 1, "oltre 100000 righe"},
      {"columns at the limit", 2, 16384, 2, 16384, nullptr},
      {"one column too many", 2, 16385, 2, 16384, "oltre 16384 colonne"},
      {"cells at the limit", 1000, 2000, 1000, 2000, nullptr},
      {"too many cells", 1000, 2001, 999, 2001, "oltre 2000000 celle"},
  };
  for (const Case& c : cases) {
    Table t = table_of(c.rows, c.columns);
    std::vector<Issue> issues;
    enforce_table_limits(t, issues);
    EXPECT_EQ(t.rows.size(), c.kept_rows) << c.name;
    EXPECT_EQ(t.rows.front().size(), c.kept_columns) << c.name;
    if (c.warning)
      EXPECT_TRUE(has_issue(issues, c.warning)) << c.name;
    else
      EXPECT_TRUE(issues.empty()) << c.name;
  }
}

TEST(TableLimits, BlankCellsInsideStayAndTrailingOnesGo) {
  Table t;
  t.rows = {{Cell("a"), Cell(), Cell("c"), Cell(), Cell()}, {}, {Cell("1")}, {Cell(), Cell()}};
  std::vector<Issue> issues;
  enforce_table_limits(t, issues);
  EXPECT_EQ(t.rows, (std::vector<Row>{{Cell("a"), Cell(), Cell("c")}, {}, {Cell("1")}}));
}

TEST(Answer, StatusFollowsTheContent) {
  Extraction with_table;
  with_table.format = "csv";
  with_table.tables.push_back(table_of(2, 2));
  json ok = json::parse(build_answer(with_table, "a.csv", "ab", 1 << 20));
  EXPECT_EQ(ok["status"], "ok");
  EXPECT_EQ(ok["filename"], "a.csv");
  EXPECT_EQ(ok["sha256"], "ab");
  EXPECT_EQ(ok["tables"][0]["rows"].size(), 2u);

  Extraction blank;
  blank.texts.push_back(TextBlock{" \n\t", {}, "", nullptr});
  blank.tables.push_back(table_of(3, 0));
  json empty = json::parse(build_answer(blank, "a.pdf", "ab", 1 << 20));
  EXPECT_EQ(empty["status"], "empty");
  EXPECT_EQ(empty["issues"][0]["message"], "Nessun testo o tabella leggibile nel documento");
  EXPECT_TRUE(empty["tables"].empty());

  Extraction refused;
  refused.refusal = "PDF protetto da password: non indicizzabile";
  refused.tables.push_back(table_of(2, 2));
  json error = json::parse(build_answer(refused, "a.pdf", "ab", 1 << 20));
  EXPECT_EQ(error["status"], "error");
  EXPECT_EQ(error["issues"][0]["message"], "PDF protetto da password: non indicizzabile");
  EXPECT_TRUE(error["tables"].empty());
}

TEST(Answer, LargeTablesAreCutToFitTheAnswer) {
  Extraction e;
  e.tables.push_back(table_of(5000, 10, std::string(20, 'a')));
  e.tables.push_back(table_of(10, 2, "piccola"));
  e.texts.push_back(TextBlock{"testo", {}, "", nullptr});
  const std::size_t max = 300'000;
  std::string text = build_answer(e, "big.xlsx", "ab", max);
  ASSERT_LE(text.size(), max);
  json answer = json::parse(text);
  EXPECT_EQ(answer["status"], "ok");
  EXPECT_LT(answer["tables"][0]["rows"].size(), 5000u);
  EXPECT_GT(answer["tables"][0]["rows"].size(), 500u);
  EXPECT_EQ(answer["tables"][1]["rows"].size(), 10u);  // the small table is untouched
  EXPECT_EQ(answer["texts"].size(), 1u);
  bool warned = false;
  for (auto& issue : answer["issues"])
    warned |= issue["message"].get<std::string>().find("oltre 24 MiB") != std::string::npos;
  EXPECT_TRUE(warned);
}

TEST(Answer, InvalidUtf8NeverBreaksTheJson) {
  Extraction e;
  e.texts.push_back(TextBlock{"ok \xFF\xFE", {}, "", nullptr});
  json answer = json::parse(build_answer(e, "x\xC3.pdf", "ab", 1 << 20));
  EXPECT_EQ(answer["status"], "ok");
}

}  // namespace
}  // namespace ts::extractor
