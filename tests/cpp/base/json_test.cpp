#include "base/json.h"

#include <gtest/gtest.h>

namespace ts {
namespace {

TEST(Json, PrettyFormIsTwoSpacesInDeclarationOrderWithoutTrailingNewline) {
  OrderedJson record;
  record["schemaVersion"] = 1;
  record["sourceId"] = "a\\b \"q\"";
  record["folderPath"] = "/home/u/Documenti";
  auto bytes = json_pretty(record);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes,
            "{\n  \"schemaVersion\": 1,\n  \"sourceId\": \"a\\\\b \\\"q\\\"\",\n"
            "  \"folderPath\": \"/home/u/Documenti\"\n}");
  auto compact = json_compact(record);
  ASSERT_TRUE(compact.ok());
  EXPECT_EQ(*compact,
            R"({"schemaVersion":1,"sourceId":"a\\b \"q\"","folderPath":"/home/u/Documenti"})");
}

TEST(Json, WritingInvalidUtf8FailsInsteadOfProducingBadBytes) {
  OrderedJson v;
  v["p"] = std::string("/x/\xff.docx");
  EXPECT_FALSE(json_pretty(v).ok());
}

TEST(Json, StrictReaderCases) {
  struct Case {
    const char* text;
    bool ok;
    const char* error_part;
  };
  const Case cases[] = {
      {"{\"a\":1}", true, ""},
      {"{\"a\":1}\n", true, ""},
      {" \t\r\n{\"a\":1} \t\r\n", true, ""},
      {"{\"a\":1,\"a\":2}", false, "chiave duplicata `a` alla riga 1, colonna 8"},
      {"{\"a\":{\"b\":1,\"b\":1}}", false, "chiave duplicata `b`"},
      {"{\"a\":1}x", false, "caratteri dopo il valore JSON alla riga 1, colonna 8"},
      {"{\"a\":1}{}", false, "caratteri dopo il valore JSON"},
      {"{\"a\":1}\f", false, "caratteri dopo il valore JSON"},
      {"{\"a\":1,}", false, "atteso il nome di una chiave"},
      {"{\"a\":01}", false, "atteso ',' o '}'"},
      {"{\"a\":\"\x01\"}", false, "carattere di controllo"},
      {"{\"a\":\"\xc3\x28\"}", false, "stringa non UTF-8"},
      {"{\"a\":\"\\ud800\"}", false, "surrogato isolato"},
      {"{\"a\":\"\\ud83d\\ude00\"}", true, ""},
      {"{\"a\":1e999}", false, "numero fuori intervallo"},
      {"", false, "atteso un valore JSON"},
      {"{\n  \"a\": 1,\n  \"a\": 2\n}", false, "alla riga 3, colonna 3"},
  };
  for (const auto& c : cases) {
    auto r = parse_json_strict(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    if (!c.ok && !r.ok()) {
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.text << " -> " << r.error();
    }
  }
}

TEST(Json, NestingDepthIsCapped) {
  std::string deep(200, '[');
  deep += std::string(200, ']');
  auto r = parse_json_strict(deep, {.max_depth = 128});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("annidamento"), std::string::npos);
  EXPECT_TRUE(parse_json_strict(deep, {.max_depth = 200}).ok());
}

TEST(Json, LargeObjectsStillRefuseDuplicatesAndKeepOrder) {
  std::string text = "{";
  for (int i = 0; i < 100; ++i)
    text += "\"k" + std::to_string(99 - i) + "\":" + std::to_string(i) + ",";
  auto ok = parse_json_strict(text.substr(0, text.size() - 1) + "}");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->begin().key(), "k99");
  EXPECT_FALSE(parse_json_strict(text + "\"k50\":1}").ok());
  auto sorted = parse_json_strict_sorted(text.substr(0, text.size() - 1) + "}");
  ASSERT_TRUE(sorted.ok());
  EXPECT_EQ(sorted->begin().key(), "k0");
}

// Where a peer's format lets the last of a repeated key win, that is the one option: every other
// rule of the reader, and its messages, stay the same.
TEST(Json, ALastDuplicateWinsOnlyWhereAsked) {
  const JsonReadOptions last_wins{.last_duplicate_wins = true};
  std::string large = "{";
  for (int i = 0; i < 20; ++i) large += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  large += "\"k3\":\"ultimo\"}";
  for (const std::string& text : {std::string(R"({"b":1,"a":2,"b":{"c":3}})"), large}) {
    EXPECT_TRUE(parse_json_strict_sorted(text).error().starts_with("chiave duplicata")) << text;
    const auto sorted = parse_json_strict_sorted(text, last_wins);
    ASSERT_TRUE(sorted.ok()) << sorted.error();
    const auto ordered = parse_json_strict(text, last_wins);
    ASSERT_TRUE(ordered.ok()) << ordered.error();
    EXPECT_EQ(sorted->size(), ordered->size());
  }
  EXPECT_EQ(parse_json_strict_sorted(R"({"b":1,"a":2,"b":{"c":3}})", last_wins)->dump(),
            R"({"a":2,"b":{"c":3}})");
  EXPECT_EQ((*parse_json_strict_sorted(large, last_wins))["k3"], "ultimo");
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  EXPECT_EQ(parse_json_strict_sorted(deep, last_wins).error(),
            parse_json_strict_sorted(deep).error());
}

TEST(Json, StructReaderRequiresFieldsWithTheirTypesAndIgnoresUnknownKeys) {
  auto r = StructReader::parse(
      "{\"extra\":[1,{\"x\":null}],\"name\":\"n\",\"v\":4294967295,\"big\":18446744073709551615,"
      "\"neg\":-1,\"f\":1.0,\"b\":true}",
      "struct T");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r->string_field("name"), "n");
  EXPECT_EQ(*r->u32_field("v"), 4294967295u);
  EXPECT_EQ(*r->u64_field("big"), 18446744073709551615ull);
  EXPECT_TRUE(*r->bool_field("b"));
  EXPECT_NE(r->u32_field("big").error().find("fuori intervallo"), std::string::npos);
  EXPECT_NE(r->u32_field("neg").error().find("fuori intervallo"), std::string::npos);
  EXPECT_NE(r->u32_field("f").error().find("tipo non valido per `f`"), std::string::npos);
  EXPECT_NE(r->string_field("v").error().find("atteso una stringa"), std::string::npos);
  EXPECT_NE(r->string_field("missing").error().find("campo mancante `missing`"), std::string::npos);

  auto not_object = StructReader::parse("[1]", "struct DocumentRecord");
  ASSERT_FALSE(not_object.ok());
  EXPECT_NE(not_object.error().find("atteso struct DocumentRecord"), std::string::npos);
}

}  // namespace
}  // namespace ts
