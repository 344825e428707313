/*
 * Checks the file helpers behind the fs module: lossy UTF-8 decoding, UTF-16 length counting and
 * the text-batch format built on it. It also checks directory listing and byte reading in a
 * scratch tree holding a file, a subdirectory, a symlink and a FIFO.
 */
#include "shell/modules/fs_module.h"

#include "support/scratch_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace ts::shell {
namespace {

namespace fs = std::filesystem;

// A BOM is dropped only at the very start. A truncated sequence becomes one U+FFFD, while each
// byte of a surrogate or overlong form gets its own replacement.
TEST(DecodeUtf8Lossy, Cases) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xEF\xBB\xBFwith bom", "with bom"},
      {"caff\xC3\xA8", "caff\xC3\xA8"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", "\xEF\xBF\xBD"},  // truncated at the end
      {"\xE2\x82"
       "x",
       "\xEF\xBF\xBD"
       "x"},  // truncated 3-byte sequence: one U+FFFD
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
      {"x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},        // a BOM inside the text stays
  };
  for (const auto& c : cases) EXPECT_EQ(fs_ops::decode_utf8_lossy(c.in), c.out) << c.in;
}

// The page slices a batch by these lengths, so they must be the page's string lengths.
TEST(TextBatch, LengthsInUtf16UnitsThenTheTexts) {
  // A 1-, 2- or 3-byte sequence counts as one unit and a 4-byte sequence as two, so "caff" plus
  // one 2-byte letter is 5.
  EXPECT_EQ(fs_ops::utf16_length(""), 0u);
  EXPECT_EQ(fs_ops::utf16_length("abc"), 3u);
  EXPECT_EQ(fs_ops::utf16_length("caff\xC3\xA8"), 5u);              // 2-byte sequence
  EXPECT_EQ(fs_ops::utf16_length("\xE2\x82\xAC\xEF\xBF\xBD"), 2u);  // 3-byte sequences
  EXPECT_EQ(fs_ops::utf16_length("\xF0\x9F\x98\x80!"), 3u);         // a surrogate pair
  // text_batch writes a JSON array of lengths, with null for a skipped read, then a newline and
  // the texts joined with no separator. The last text is 2 units for the 4-byte sequence, 3 for "
  // tr" and 1 for the 2-byte letter, which makes 6.
  std::vector<fs_ops::TextRead> reads(4);
  reads[0].text = "uno\n";
  reads[1].skipped = true;
  reads[2].text = "";
  reads[3].text = "\xF0\x9F\x98\x80 tr\xC3\xA8";
  EXPECT_EQ(fs_ops::text_batch(reads), "[4,null,0,6]\nuno\n\xF0\x9F\x98\x80 tr\xC3\xA8");
}

class FsOpsTest : public ::testing::Test {
 protected:
  // The FIFO is there because opening it for reading would block until a writer appears.
  void SetUp() override {
    fs::create_directories(dir_ / "sub");
    std::ofstream(dir_ / "a.txt") << "hello";
    fs::create_symlink(dir_ / "a.txt", dir_ / "link");
    ::mkfifo((dir_ / "fifo").c_str(), 0600);
  }
  testing::ScratchDir scratch_{"ts-fs-ops"};
  fs::path dir_ = scratch_.path();
};

TEST_F(FsOpsTest, ReadDirReportsKindsWithoutFollowingLinks) {
  auto entries = fs_ops::read_dir(dir_.string());
  ASSERT_TRUE(entries.ok()) << entries.error();
  std::map<std::string, nlohmann::json> by_name;
  for (const auto& e : *entries) by_name[e["name"]] = e;
  // Exactly four entries means only direct children are listed, not the contents of "sub".
  ASSERT_EQ(by_name.size(), 4u);
  EXPECT_EQ(by_name["a.txt"]["isFile"], true);
  EXPECT_EQ(by_name["sub"]["isDirectory"], true);
  EXPECT_EQ(by_name["link"]["isSymlink"], true);
  // The link's target is a regular file, yet the link is not reported as one.
  EXPECT_EQ(by_name["link"]["isFile"], false);
  EXPECT_EQ(by_name["fifo"]["isFile"], false);
  EXPECT_FALSE(fs_ops::read_dir((dir_ / "missing").string()).ok());
  EXPECT_FALSE(fs_ops::read_dir((dir_ / "a.txt").string()).ok());
}

TEST_F(FsOpsTest, ReadBytesRefusesLinksFifosAndLargeFiles) {
  auto ok = fs_ops::read_bytes((dir_ / "a.txt").string(), 100);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "hello");
  EXPECT_FALSE(fs_ops::read_bytes((dir_ / "link").string(), 100).ok());
  EXPECT_FALSE(fs_ops::read_bytes((dir_ / "fifo").string(), 100).ok());  // must not hang
  EXPECT_FALSE(fs_ops::read_bytes((dir_ / "sub").string(), 100).ok());
  // A link anywhere on the way is refused too, not only the last component.
  fs::create_directory_symlink(dir_, dir_ / "sub" / "up");
  EXPECT_FALSE(fs_ops::read_bytes((dir_ / "sub" / "up" / "a.txt").string(), 100).ok());
  EXPECT_FALSE(fs_ops::read_dir((dir_ / "sub" / "up").string()).ok());
  // The limit is compared with the file's size: "hello" is 5 bytes, so a limit of 4 refuses it,
  // and the error names the cause.
  auto big = fs_ops::read_bytes((dir_ / "a.txt").string(), 4);
  ASSERT_FALSE(big.ok());
  EXPECT_NE(big.error().find("too large"), std::string::npos);
}

}  // namespace
}  // namespace ts::shell
