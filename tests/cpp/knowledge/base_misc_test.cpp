/*
 * Unit tests for the base and platform helpers: SHA-256 digests, version-4 UUID generation and
 * parsing, text predicates, path component rules, the no-follow regular-file reader, atomic file
 * replacement and whole-file locks. Each test calls the library functions directly and checks
 * either the returned values or the failure step they report. Tests that touch the file system
 * each make a private directory with make_temp_dir and remove it when they finish, so they share
 * no state and can run in any order.
 */
#include "base/atomic_file.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/uuid.h"
#include "platform/file_lock.h"
#include "platform/paths.h"
#include "platform/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

namespace ts {
namespace {

namespace fs = std::filesystem;

// mkdtemp rewrites the trailing six X characters in place and creates the directory with
// owner-only permissions. That is why the template is a non-const string and its data() buffer is
// passed.
fs::path make_temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "ts-base-XXXXXX").string();
  return fs::path(::mkdtemp(tmpl.data()));
}

TEST(Sha256, KnownDigestsOneShotAndIncremental) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The incremental hash is fed "abc" in pieces, including a zero-length update, and must match
  // the one-shot digest. Splitting the input and empty updates therefore never change the result.
  Sha256 h;
  h.update("a");
  h.update("");
  h.update("bc");
  EXPECT_EQ(h.hex_digest(), sha256_hex("abc"));
}

TEST(Uuid, VersionFourHyphenatedLowerCaseAndFresh) {
  // The pattern allows lower case only. It requires the version digit 4 at the start of the third
  // group and one of 8, 9, a or b at the start of the fourth.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto u = uuid_v4();
    EXPECT_TRUE(std::regex_match(u, form)) << u;
    seen.insert(u);
  }
  // The set drops duplicates, so any repeated value among the 1000 draws would show up as a
  // smaller size.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, TextualForms) {
  // The accepted forms are the hyphenated form in either case, 32 bare hex digits, the hyphenated
  // form in braces, and a urn:uuid: prefix in either case. A short last group, a wrong separator
  // or an unbalanced brace is refused.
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
  // is_blank counts the no-break space and the ideographic space as blank, not only ASCII white
  // space.
  EXPECT_TRUE(is_blank(" \t\n\u00a0\u3000"));
  EXPECT_FALSE(is_blank(" a"));
  // A leading blank does not spoil a source id as long as the id is not all blank; an id made only
  // of an em space is refused.
  EXPECT_TRUE(is_valid_source_id(" a"));
  EXPECT_FALSE(is_valid_source_id("\u2003"));
  // Exactly 256 characters pass, while 257 fail even when the extra one is a leading blank. The
  // length limit therefore counts raw characters without trimming.
  EXPECT_TRUE(is_valid_source_id(std::string(256, 'x')));
  EXPECT_FALSE(is_valid_source_id(" " + std::string(256, 'x')));
  // Upper-case digits pass by default but fail when the third argument is true. A length other
  // than the requested 64 always fails.
  EXPECT_TRUE(is_hex_text(std::string(64, 'A'), 64));
  EXPECT_FALSE(is_hex_text(std::string(64, 'A'), 64, true));
  EXPECT_FALSE(is_hex_text(std::string(63, 'a'), 64));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // encoded surrogate
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
  EXPECT_TRUE(is_valid_utf8("caff\xc3\xa8 \xf0\x9f\x98\x80"));
}

// is_absolute_plain accepts "." components and doubled or trailing separators, but refuses "..",
// relative paths and the empty string.
TEST(Paths, ComponentRules) {
  using platform::is_absolute_plain;
  using platform::lies_strictly_under;
  EXPECT_TRUE(is_absolute_plain("/a/./b//c/"));
  EXPECT_FALSE(is_absolute_plain("a/b"));
  EXPECT_FALSE(is_absolute_plain("/a/../b"));
  EXPECT_FALSE(is_absolute_plain(""));
  // lies_strictly_under compares whole components and is case-sensitive. /Dati2 is not under
  // /Dati, a folder is not strictly under itself, and doubled or trailing separators on either
  // side are ignored.
  EXPECT_TRUE(lies_strictly_under("/Dati/sub/a.docx", "/Dati"));
  EXPECT_TRUE(lies_strictly_under("/Dati//a.docx", "/Dati/"));
  EXPECT_FALSE(lies_strictly_under("/Dati2/a.docx", "/Dati"));
  EXPECT_FALSE(lies_strictly_under("/Dati", "/Dati/"));
  EXPECT_FALSE(lies_strictly_under("/dati/a.docx", "/Dati"));
  // The extension keeps its case. It comes back empty for a name that is only a leading-dot part,
  // and when the only dot is in a directory component.
  EXPECT_EQ(platform::path_extension("/a/b.DOCX"), "DOCX");
  EXPECT_EQ(platform::path_extension("/a/.docx"), "");
  EXPECT_EQ(platform::path_extension("/a.b/c"), "");
}

TEST(SafeFile, RefusesFifosLinksAndOversizedFilesWithoutBlocking) {
  const auto dir = make_temp_dir();
  // The FIFO gets a .docx name so that only its file type can explain the refusal. Opening a FIFO
  // for reading with no writer would block, so this test only finishes if the reader checks the
  // type without blocking on it.
  ASSERT_EQ(::mkfifo((dir / "a.docx").c_str(), 0644), 0);
  std::ofstream(dir / "real.bin") << "12345";
  fs::create_symlink(dir / "real.bin", dir / "link.bin");

  auto fifo = platform::read_regular_file(dir / "a.docx", 100);
  ASSERT_TRUE(std::holds_alternative<platform::ReadFailure>(fifo));
  EXPECT_EQ(std::get<platform::ReadFailure>(fifo).step, platform::ReadStep::NotRegular);

  auto link = platform::read_regular_file(dir / "link.bin", 100);
  ASSERT_TRUE(std::holds_alternative<platform::ReadFailure>(link));
  // The symbolic link fails at the Open step rather than at the type check, so links are refused
  // while opening instead of being followed.
  EXPECT_EQ(std::get<platform::ReadFailure>(link).step, platform::ReadStep::Open);

  // The size limit is inclusive: the 5-byte file is read with limit 5 and refused as TooLarge with
  // limit 4.
  auto exact = platform::read_regular_file(dir / "real.bin", 5);
  ASSERT_TRUE(std::holds_alternative<std::string>(exact));
  EXPECT_EQ(std::get<std::string>(exact), "12345");
  auto big = platform::read_regular_file(dir / "real.bin", 4);
  EXPECT_EQ(std::get<platform::ReadFailure>(big).step, platform::ReadStep::TooLarge);

  auto fd = platform::open_nofollow(dir / "real.bin");
  ASSERT_TRUE(fd.ok());
  // The expected path is canonicalized because the system temporary directory may itself sit
  // behind a symbolic link.
  EXPECT_EQ(*platform::descriptor_path(fd->get()), fs::canonical(dir / "real.bin").string());
  fs::remove_all(dir);
}

TEST(AtomicFile, ReplacesWholeFileAndLeavesNoTemporary) {
  const auto dir = make_temp_dir();
  const auto target = dir / "r.json";
  // Two replacements in a row must leave only the second content, not an appended one. The
  // directory must then hold only the target, so no temporary or backup file survives.
  ASSERT_TRUE(atomic_replace_file(target, "one").ok());
  ASSERT_TRUE(atomic_replace_file(target, "two").ok());
  std::ifstream in(target);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "two");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  // A temporary name is 46 characters in all: the 36-character UUID text, the 5-character suffix
  // and 5 further characters.
  EXPECT_EQ(temporary_path(dir, ".part").filename().string().size(), 5 + 36 + 5u);
  EXPECT_EQ(backup_path(dir).filename().string().substr(0, 8), ".backup-");
  fs::remove_all(dir);
}

TEST(FileLock, HandlesOfOneProcessExcludeEachOther) {
  const auto dir = make_temp_dir();
  const auto path = dir / ".registry.lock";
  // Two separate descriptors on one file in one process must exclude each other. Classic
  // per-process fcntl record locks would not give that.
  const int a = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  const int b = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_TRUE(platform::lock_whole_file_exclusive(a).ok());
  std::atomic<bool> got{false};
  // The second lock is taken on another thread because it is expected to block while the first
  // descriptor holds the lock.
  std::thread t([&] {
    ASSERT_TRUE(platform::lock_whole_file_exclusive(b).ok());
    got = true;
  });
  // The 100 ms pause gives the thread time to reach the blocking call; got still false shows the
  // lock was not granted.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(got.load());
  ::close(a);
  // Closing the first descriptor releases its lock and lets the thread's call return. join waits
  // for that before got is checked.
  t.join();
  EXPECT_TRUE(got.load());
  ::close(b);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ts
