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

}  // namespace
}  // namespace ts
