/*
 * Checks plain_text against nlohmann::json used as a reference. A reply counts as text only when
 * the whole of it is one JSON string, optionally followed by whitespace, with no U+0000 inside.
 * Fixed cases cover trailing text, escapes, lone surrogates, control characters and malformed
 * UTF-8. Random cases mix valid, spoiled and unescaped strings, and a last case checks that a
 * multi-megabyte text survives whole.
 */
#include "shell/reply_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

namespace ts::shell {
namespace {

// What a full JSON parser makes of a reply that starts as a string: the string it holds, unless it
// holds U+0000.
std::optional<std::string> parsed(std::string_view text) {
  // Only replies that begin with a quote count; " \"ciao\"" gives nullopt here even though the
  // parser would accept it.
  if (text.empty() || text.front() != '"') return std::nullopt;
  // With false as the third argument, a parse error yields a discarded value instead of throwing,
  // and is_string then rejects it.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_string()) return std::nullopt;
  auto s = value.get<std::string>();
  if (s.find('\0') != std::string::npos) return std::nullopt;
  return s;
}

TEST(PlainText, AgreesWithAParserOnEveryShape) {
  const std::string cases[] = {
      R"("")",
      R"("ciao")",
      R"("ciao"  )",
      "\"ciao\"\n\t\r ",
      R"("ciao" x)",
      R"("ciao""altro")",
      R"( "ciao")",
      R"("senza fine)",
      R"(["ciao"])",
      R"(12)",
      R"(null)",
      "",
      R"("a\"b\\c\/d\be\ff\ng\rh\ti")",
      R"("\u00e8 \u20AC \ud83d\ude00 fine")",
      R"("\u2028\u2029")",
      R"("\u0000 dopo")",
      R"("prima \u0000")",
      R"("\ud83d solo alto")",
      R"("\ude00 solo basso")",
      R"("\ud83d\u0041")",
      R"("\u12")",
      R"("\u12g4")",
      R"("\x41")",
      R"("barra finale \)",
      "\"a\x01b\"",
      "\"tab\tvero\"",
      "\"\xc3\xa8 \xe2\x82\xac \xf0\x9f\x98\x80\"",
      "\"\xff\"",
      "\"\xc3\"",
      "\"\xed\xa0\x80\"",
      "\"\xc0\xaf\"",
      "\"\xef\xbb\xbf all'inizio\"",
  };
  for (const auto& c : cases) EXPECT_EQ(plain_text(c), parsed(c)) << c;
}

// Random texts written as JSON strings, some of them spoiled, agree with the parser too.
TEST(PlainText, AgreesWithAParserOnRandomTexts) {
  // The fixed seed 7 makes the 2000 random rounds the same on every run.
  std::mt19937 random(7);
  const std::string pieces[] = {"a",    "è",      "€",    "😀", "\"",  "\\",     "\n",
                                "\x01", "\u2028", "\xff", " ", "\\u", "\\ud83d"};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int n = static_cast<int>(random() % 40);
    for (int k = 0; k < n; ++k) text += pieces[random() % std::size(pieces)];
    std::string json =
        nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::ignore);
    // In one round out of three a random piece is inserted inside the quotes, which can break an
    // escape or add a bare quote. In another third, the raw text is wrapped in quotes without any
    // escaping.
    if (round % 3 == 1 && json.size() > 2)
      json.insert(1 + random() % (json.size() - 2), pieces[random() % std::size(pieces)]);
    if (round % 3 == 2) json = "\"" + text + "\"";
    EXPECT_EQ(plain_text(json), parsed(json)) << json;
  }
}

TEST(PlainText, ALongTextComesBackWhole) {
  std::string text;
  // 200000 lines of roughly 15 bytes make a text of a few megabytes. Each line carries quotes and
  // a two-byte è to escape.
  for (int k = 0; k < 200000; ++k) text += "riga \"" + std::to_string(k) + "\" è\n";
  EXPECT_EQ(plain_text(nlohmann::json(text).dump()), text);
}

}  // namespace
}  // namespace ts::shell
