#include "base/text.h"
#include "base/sha256.h"
#include "base/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace ts {
namespace {

TEST(Sha256, KnownDigestsOneShotAndIncremental) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 h;
  h.update("a");
  h.update("");
  h.update("bc");
  EXPECT_EQ(h.hex_digest(), sha256_hex("abc"));
}

TEST(Uuid, VersionFourHyphenatedLowerCaseAndFresh) {
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto u = uuid_v4();
    EXPECT_TRUE(std::regex_match(u, form)) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, TextualForms) {
  const std::pair<const char*, bool> cases[] = {
      {"67e55044-10b1-426f-9247-bb680e5fe0c8", true},
      {"67E55044-10B1-426F-9247-BB680E5FE0C8", true},
      {"67e5504410b1426f9247bb680e5fe0c8", true},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8}", true},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", true},
      {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", true},
      {"67e55044-10b1-426f-9247-bb680e5fe0c", false},
      {"67e55044_10b1-426f-9247-bb680e5fe0c8", false},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8", false},
      {"notes", false},
  };
  for (auto [text, ok] : cases) EXPECT_EQ(is_uuid_text(text), ok) << text;
}

TEST(Text, BlankSourceIdsAndHex) {
  EXPECT_TRUE(is_blank(" \t\n\u00a0\u3000"));
  EXPECT_FALSE(is_blank(" a"));
  EXPECT_TRUE(is_valid_source_id(" a"));
  EXPECT_FALSE(is_valid_source_id("\u2003"));
  EXPECT_TRUE(is_valid_source_id(std::string(256, 'x')));
  EXPECT_FALSE(is_valid_source_id(" " + std::string(256, 'x')));
  EXPECT_TRUE(is_hex_text(std::string(64, 'A'), 64));
  EXPECT_FALSE(is_hex_text(std::string(64, 'A'), 64, true));
  EXPECT_FALSE(is_hex_text(std::string(63, 'a'), 64));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // encoded surrogate
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
  EXPECT_TRUE(is_valid_utf8("caff\xc3\xa8 \xf0\x9f\x98\x80"));
}

// One rule for broken UTF-8 everywhere (messages, page reads, the URL parser, the extractor): each
// broken sequence is one U+FFFD as decoders count it, and nothing written is ever invalid UTF-8.
TEST(Text, BrokenUtf8BecomesOneReplacementPerBrokenSequence) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"caff\xC3\xA8", "caff\xC3\xA8"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC3", r},  // cut short at the end
      {"\xE2\x82"
       "x",
       r + "x"},  // the start of one sequence: one U+FFFD, not two
      {"\xF0\x9F\x98"
       "x",
       r + "x"},
      {"\xED\xA0\x80", r + r + r},          // an encoded surrogate is no sequence at all
      {"\xC0\xAF", r + r},                  // overlong
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
    EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.in))) << c.in;
  }

  // A code point that is no scalar value is written as U+FFFD, never as bytes a reader refuses.
  for (const char32_t cp : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    std::string out;
    append_utf8(out, cp);
    EXPECT_EQ(out, r) << static_cast<unsigned>(cp);
  }
  std::string ok;
  append_utf8(ok, 0x1F600);
  EXPECT_EQ(ok, "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace ts
