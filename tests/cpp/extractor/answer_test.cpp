/*
 * Tests `enforce_table_limits` and `build_answer`. The limit tests probe each boundary at exactly
 * the limit and one past it, and check both how much survives and the warning left in the issues.
 * The answer tests check how the status is chosen and how large tables are shrunk to fit a byte
 * budget. They also check that invalid UTF-8 still yields parseable JSON, and that each text's
 * content is written exactly as nlohmann::json's own serializer would write it.
 */
#include "extractor/answer.h"

#include <gtest/gtest.h>

namespace ts::extractor {
namespace {

using nlohmann::json;

// Every row gets `columns` copies of the same cell, so only the row count and width vary between
// cases.
Table table_of(std::size_t rows, std::size_t columns, const std::string& cell = "x") {
  Table t;
  t.id = "t";
  t.label = "Foglio Dati";
  t.rows.assign(rows, Row(columns, Cell(cell)));
  return t;
}

// Matches by substring and counts only issues of level "warning", so an error with the same words
// would not satisfy a case.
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
  // In the last case, 1000 × 2001 = 2,001,000 cells is over 2,000,000. Dropping one row gives 999
  // × 2001 = 1,998,999, which fits, so rows are cut and the width is kept.
  for (const Case& c : cases) {
    Table t = table_of(c.rows, c.columns);
    std::vector<Issue> issues;
    enforce_table_limits(t, issues);
    EXPECT_EQ(t.rows.size(), c.kept_rows) << c.name;
    // Width is read from the first row only; table_of makes all rows equally wide.
    EXPECT_EQ(t.rows.front().size(), c.kept_columns) << c.name;
    if (c.warning)
      EXPECT_TRUE(has_issue(issues, c.warning)) << c.name;
    else
      EXPECT_TRUE(issues.empty()) << c.name;
  }
}

// Blank cells between filled ones stay, and blank cells at a row's end go. A row that is empty in
// the middle stays, but the last row, blank only, is removed entirely.
TEST(TableLimits, BlankCellsInsideStayAndTrailingOnesGo) {
  Table t;
  t.rows = {{Cell("a"), Cell(), Cell("c"), Cell(), Cell()}, {}, {Cell("1")}, {Cell(), Cell()}};
  std::vector<Issue> issues;
  enforce_table_limits(t, issues);
  EXPECT_EQ(t.rows, (std::vector<Row>{{Cell("a"), Cell(), Cell("c")}, {}, {Cell("1")}}));
}

// The three extractions show the order of precedence. Readable content gives "ok". Whitespace-only
// text plus a 3×0 table gives "empty" with a fixed message. A refusal gives "error" with the
// refusal as the first issue, even though a real table is present. In both failing cases the
// tables are dropped.
TEST(Answer, StatusFollowsTheContent) {
  Extraction with_table;
  with_table.format = "csv";
  with_table.tables.push_back(table_of(2, 2));
  // The last argument is the upper bound on the answer's size in bytes. Here it is 1 MiB, far more
  // than this answer needs, so nothing is cut.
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

// The first table holds 5000 × 10 cells of 20 characters each, at least 1,000,000 bytes before any
// quoting, against a budget of 300,000. It must therefore be shrunk, but not emptied (more than
// 500 rows remain). The small table and the text still come out whole.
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

// `json::parse` throws on invalid UTF-8, so these bad bytes in the text and in the filename must
// have been repaired on the way out.
TEST(Answer, InvalidUtf8NeverBreaksTheJson) {
  Extraction e;
  e.texts.push_back(TextBlock{"ok \xFF\xFE", {}, "", nullptr});
  json answer = json::parse(build_answer(e, "x\xC3.pdf", "ab", 1 << 20));
  EXPECT_EQ(answer["status"], "ok");
}

// Texts are written straight out rather than through the tree: each must come out byte for byte as
// the tree's writer gives it, in its place, whatever it holds.
TEST(Answer, TextsAreWrittenAsTheTreeWritesThem) {
  // These contents cover quotes, backslashes, control characters, and a NUL byte (the explicit
  // length of 21 stops the string at its end rather than at the NUL). They also cover multibyte
  // UTF-8, a string shaped like a tree marker, invalid UTF-8, and the empty string.
  const std::vector<std::string> contents = {
      "Pagina 1: \"citata\" \\ a capo\n\ttab\r\f\b fine",
      std::string("nul \0 e controlli \x01\x1F\x7F", 21),
      "accenti è ☃ 😀",
      "\x01text-1\x01",  // what a text's place in the tree looks like
      "ok \xFF\xFE rotto \xC3",
      "",
  };
  Extraction e;
  e.format = "pdf";
  // The table cell uses the same marker shape as the fourth text; the last two checks confirm both
  // come back literally.
  e.tables.push_back(table_of(2, 2, "\x01text-0\x01"));
  for (std::size_t i = 0; i < contents.size(); ++i) {
    TextBlock block;
    block.content = contents[i];
    block.origin.type = "page";
    block.origin.page = static_cast<int>(i + 1);
    // The optional method and geometry vary from block to block, so the content must be found
    // whatever fields surround it.
    block.method = i % 2 ? "pdf_text" : "";
    if (i == 0) block.geometry = json{{"page_size", {595.0, 842.0}}};
    e.texts.push_back(block);
  }
  const std::string text = build_answer(e, "a.pdf", "ab", 1 << 20);
  json answer = json::parse(text);
  ASSERT_EQ(answer["texts"].size(), contents.size());
  std::size_t at = 0;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    // The expected form is a compact dump without ASCII escaping, with invalid UTF-8 replaced by
    // U+FFFD.
    const std::string written =
        json(contents[i]).dump(-1, ' ', false, json::error_handler_t::replace);
    // Searching from the previous match requires the contents to appear in their original order.
    const std::size_t found = text.find("\"content\":" + written, at);
    ASSERT_NE(found, std::string::npos) << i;
    at = found;
    EXPECT_EQ(answer["texts"][i]["origin"]["page"], i + 1);
  }
  EXPECT_EQ(answer["texts"][0]["geometry"]["page_size"][1], 842.0);
  EXPECT_EQ(answer["texts"][3]["content"], "\x01text-1\x01");
  EXPECT_EQ(answer["tables"][0]["rows"][1][1], "\x01text-0\x01");
}

}  // namespace
}  // namespace ts::extractor
