/*
 * Tests the platform file helpers: the plain and normal forms of paths, reading and opening files
 * under link rules, durable replacement through a temporary file, lock files, and the removal of
 * leftovers. Each test works in its own ScratchDir, and read_all and entries_in check the content
 * left behind and that no temporary name remains. FailingStep derives from platform::FileSystem
 * and makes one chosen step fail. ScopedFileSystem installs it for one scope, so the real
 * replace_file_durably runs with just that step failing.
 */
#include "platform/durable_file.h"
#include "platform/exclusive_file.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "platform/leftovers.h"
#include "platform/paths.h"
#include "platform/safe_file.h"
#include "support/scratch_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace ts {
namespace {

namespace fs = std::filesystem;

TEST(Paths, ComponentRules) {
  using platform::is_absolute_plain;
  using platform::lies_strictly_under;
  // ".", doubled and trailing slashes keep a path plain; a relative or empty path, or one holding
  // "..", does not.
  EXPECT_TRUE(is_absolute_plain("/a/./b//c/"));
  EXPECT_FALSE(is_absolute_plain("a/b"));
  EXPECT_FALSE(is_absolute_plain("/a/../b"));
  EXPECT_FALSE(is_absolute_plain(""));
  // The comparison goes by whole, case-sensitive components, so "/Dati2" is not under "/Dati", and
  // a directory is not strictly under itself even with a trailing slash.
  EXPECT_TRUE(lies_strictly_under("/Dati/sub/a.docx", "/Dati"));
  EXPECT_TRUE(lies_strictly_under("/Dati//a.docx", "/Dati/"));
  EXPECT_FALSE(lies_strictly_under("/Dati2/a.docx", "/Dati"));
  EXPECT_FALSE(lies_strictly_under("/Dati", "/Dati/"));
  EXPECT_FALSE(lies_strictly_under("/dati/a.docx", "/Dati"));
  EXPECT_EQ(platform::path_extension("/a/b.DOCX"), "DOCX");
  // A name that begins with a dot has no extension, and a dot in a directory's name does not count
  // for the file below it.
  EXPECT_EQ(platform::path_extension("/a/.docx"), "");
  EXPECT_EQ(platform::path_extension("/a.b/c"), "");
}

// The two forms of an absolute path, the page's (plain) and the recorded one (normal), and the
// step from one to the other.
TEST(Paths, PlainAndNormalForms) {
  // Example row: "/a/./b.pdf" is plain but not normal, its normal form drops the "." to give
  // "/a/b.pdf", and its final component is "b.pdf"; a path ending in "/" or "/." has no final
  // component.
  struct Case {
    const char* path;
    bool plain;
    bool normal;
    const char* normal_form;
    const char* final;  // nullptr: none
  } cases[] = {
      {"/a/b.pdf", true, true, "/a/b.pdf", "b.pdf"},
      {"/a/./b.pdf", true, false, "/a/b.pdf", "b.pdf"},
      {"/a//b.pdf", true, true, "/a/b.pdf", "b.pdf"},
      {"/./a/b.pdf/.", true, false, "/a/b.pdf", nullptr},
      {"/a/.b/c", true, true, "/a/.b/c", "c"},
      {"/a/../b", false, false, "/a/../b", "b"},
      {"/a/b/", true, true, "/a/b", nullptr},
      {"/", true, true, "/", nullptr},
      {"a/b", false, false, "/a/b", "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::is_absolute_plain(c.path), c.plain) << c.path;
    EXPECT_EQ(platform::is_absolute_normal(c.path), c.normal) << c.path;
    // normal_path is checked only on plain paths, so the normal_form given for "/a/../b" and "a/b"
    // is never compared.
    if (c.plain) EXPECT_EQ(platform::normal_path(c.path), c.normal_form) << c.path;
    const auto final = platform::final_component(c.path);
    EXPECT_EQ(final.has_value(), c.final != nullptr) << c.path;
    if (final && c.final) EXPECT_EQ(*final, c.final) << c.path;
  }
  // Empty and "." components are ignored, but the leading root is not, so an absolute and a
  // relative path never match.
  EXPECT_TRUE(platform::same_components("/a//b/", "/a/./b"));
  EXPECT_FALSE(platform::same_components("/a/b", "a/b"));
}

TEST(SafeFile, RefusesFifosLinksAndOversizedFilesWithoutBlocking) {
  const testing::ScratchDir scratch("ts-platform");
  const fs::path& dir = scratch.path();
  // A fifo with no writer would hang an ordinary open for reading; here the read must come back
  // with the NotRegular step instead.
  ASSERT_EQ(::mkfifo((dir / "a.docx").c_str(), 0644), 0);
  std::ofstream(dir / "real.bin") << "12345";
  fs::create_symlink(dir / "real.bin", dir / "link.bin");

  auto fifo = platform::read_regular_file(dir / "a.docx", 100);
  ASSERT_TRUE(std::holds_alternative<platform::ReadFailure>(fifo));
  EXPECT_EQ(std::get<platform::ReadFailure>(fifo).step, platform::ReadStep::NotRegular);

  // A link as the last component fails at Open, before any type check, so the file it points to is
  // never read.
  auto link = platform::read_regular_file(dir / "link.bin", 100);
  ASSERT_TRUE(std::holds_alternative<platform::ReadFailure>(link));
  EXPECT_EQ(std::get<platform::ReadFailure>(link).step, platform::ReadStep::Open);

  // The limit is inclusive: 5 bytes pass a limit of 5, and a limit of 4 gives TooLarge.
  auto exact = platform::read_regular_file(dir / "real.bin", 5);
  ASSERT_TRUE(std::holds_alternative<std::string>(exact));
  EXPECT_EQ(std::get<std::string>(exact), "12345");
  auto big = platform::read_regular_file(dir / "real.bin", 4);
  EXPECT_EQ(std::get<platform::ReadFailure>(big).step, platform::ReadStep::TooLarge);

  auto fd = platform::open_nofollow(dir / "real.bin");
  ASSERT_TRUE(fd.ok());
  // The canonical path is compared, since the scratch directory may sit under a path that holds a
  // link.
  EXPECT_EQ(*platform::descriptor_path(fd->get()), fs::canonical(dir / "real.bin").string());
}

// The two rules for a link on the way: a resolved path (the page's files) may hold none anywhere;
// a document's path may pass through a linked folder, but never ends in a link.
TEST(SafeFile, ALinkIsRefusedWhereItsRuleSays) {
  const testing::ScratchDir scratch("ts-platform");
  const fs::path& dir = scratch.path();
  fs::create_directories(dir / "real");
  std::ofstream(dir / "real" / "a.txt") << "dati";
  fs::create_directory_symlink(dir / "real", dir / "linked");
  fs::create_symlink(dir / "real" / "a.txt", dir / "real" / "link.txt");
  using platform::LinkRule;
  struct Case {
    fs::path path;
    LinkRule rule;
    bool directory;
    // 0 means the open must succeed; any other value is the errno it must fail with.
    int error;  // 0: opened
  } cases[] = {
      {dir / "real" / "a.txt", LinkRule::NoneAnywhere, false, 0},
      {dir / "real" / "a.txt", LinkRule::NotLast, false, 0},
      {dir / "linked" / "a.txt", LinkRule::NotLast, false, 0},
      {dir / "linked" / "a.txt", LinkRule::NoneAnywhere, false, ELOOP},
      {dir / "real" / "link.txt", LinkRule::NotLast, false, ELOOP},
      {dir / "real" / "link.txt", LinkRule::NoneAnywhere, false, ELOOP},
      {dir / "real", LinkRule::NoneAnywhere, true, 0},
      {dir / "linked", LinkRule::NoneAnywhere, true, ELOOP},
      {dir / "real" / "a.txt", LinkRule::NoneAnywhere, true, ENOTDIR},
      {dir / "missing", LinkRule::NoneAnywhere, false, ENOENT},
  };
  // NoneAnywhere refuses "linked/a.txt" with ELOOP because of the link in the middle, NotLast lets
  // it pass, and both refuse "real/link.txt"; asking for a directory where a file stands gives
  // ENOTDIR.
  for (const auto& c : cases) {
    const auto opened = platform::open_untrusted(c.path, c.rule, c.directory);
    EXPECT_EQ(opened.fd.valid(), c.error == 0) << c.path;
    EXPECT_EQ(opened.error, c.error) << c.path;
  }
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Counts hidden names too, so a temporary or backup file left in the directory would raise the
// count.
std::size_t entries_in(const fs::path& dir) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(DurableFile, ReplacesWholeFileAndLeavesNoTemporary) {
  const testing::ScratchDir scratch("ts-platform");
  const fs::path& dir = scratch.path();
  const auto target = dir / "r.json";
  ASSERT_TRUE(platform::replace_file_durably(target, "one").ok());
  ASSERT_TRUE(platform::replace_file_durably(target, "two").ok());
  EXPECT_EQ(read_all(target), "two");
  EXPECT_EQ(entries_in(dir), 1u);
  // The temporary's name has a fixed length, 46 characters here, of which the last 5 are the
  // ".part" suffix.
  EXPECT_EQ(platform::temporary_path(dir, ".part").filename().string().size(), 5 + 36 + 5u);
  EXPECT_EQ(platform::backup_path(dir).filename().string().substr(0, 8), ".backup-");
}

// A file of secrets is its owner's alone from its first byte, whatever the umask; others keep the
// umask's rule.
TEST(DurableFile, AnOwnerOnlyFileIsUnreadableByOthersWhateverTheUmask) {
  const testing::ScratchDir scratch("ts-platform");
  const fs::path& dir = scratch.path();
  // With umask 0 only the modes the code itself asks for decide the result; the old umask comes
  // back before any ASSERT, so a failing check cannot return early and leave umask 0 for the tests
  // after it.
  const mode_t old_umask = ::umask(0);
  const Status secret =
      platform::replace_file_durably(dir / "secret", "x", {}, platform::FileAccess::OwnerOnly);
  const Status shared = platform::replace_file_durably(dir / "shared", "x");
  ::umask(old_umask);
  ASSERT_TRUE(secret.ok() && shared.ok());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "shared").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A file system whose one chosen step fails as a full disk would.
class FailingStep : public platform::FileSystem {
 public:
  // step_ names the one step that fails: "create", "write", "sync" or "rename". Every override
  // either fails with full() or forwards to the real file system.
  explicit FailingStep(std::string step) : step_(std::move(step)) {}
  Result<platform::UniqueFd> create_new_file(const fs::path& path,
                                             platform::FileAccess access) override {
    if (step_ == "create") return full();
    return FileSystem::create_new_file(path, access);
  }
  Status write_all(int fd, std::string_view bytes) override {
    if (step_ == "write") return full();
    return FileSystem::write_all(fd, bytes);
  }
  Status sync_file(int fd) override { return step_ == "sync" ? full() : FileSystem::sync_file(fd); }
  Status rename(const fs::path& from, const fs::path& to) override {
    return step_ == "rename" ? full() : FileSystem::rename(from, to);
  }

 private:
  // The text is expected verbatim after the failing step's prefix.
  static Error full() { return fail("No space left on device (os error 28)"); }
  std::string step_;
};

TEST(DurableFile, AFailedStepKeepsTheOldContentNamesTheStepAndLeavesNoTemporary) {
  const std::pair<const char*, const char*> cases[] = {
      {"create", "C: "}, {"write", "W: "}, {"sync", "S: "}, {"rename", "R: "}};
  for (auto [step, prefix] : cases) {
    const testing::ScratchDir scratch("ts-platform");
    const fs::path& dir = scratch.path();
    const auto target = dir / "r.json";
    // The old content is written before FailingStep is installed, on the real file system.
    ASSERT_TRUE(platform::replace_file_durably(target, "old").ok());
    FailingStep failing(step);
    // use is declared after failing, so it is destroyed first and never refers to a destroyed file
    // system.
    platform::ScopedFileSystem use(failing);
    auto replaced = platform::replace_file_durably(target, "new", {"C: ", "W: ", "S: ", "R: "});
    ASSERT_FALSE(replaced.ok()) << step;
    EXPECT_EQ(replaced.error(), std::string(prefix) + "No space left on device (os error 28)");
    EXPECT_EQ(read_all(target), "old") << step;
    // One entry means the target alone: whatever step failed, no temporary is left beside it.
    EXPECT_EQ(entries_in(dir), 1u) << step;
  }
}

TEST(DurableFile, ANewFileNeverTakesAnExistingNameOrFollowsALink) {
  const testing::ScratchDir scratch("ts-platform");
  const fs::path& dir = scratch.path();
  std::ofstream(dir / "taken") << "kept";
  fs::create_symlink(dir / "elsewhere", dir / "link");
  EXPECT_FALSE(platform::write_new_file_durably(dir / "taken", "new").ok());
  EXPECT_EQ(read_all(dir / "taken"), "kept");
  EXPECT_FALSE(platform::write_new_file_durably(dir / "link", "new").ok());
  // Nothing was created at the dangling link's target, so the link was not followed.
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
  ASSERT_TRUE(platform::write_new_file_durably(dir / "fresh", "new").ok());
  EXPECT_EQ(read_all(dir / "fresh"), "new");
}

TEST(FileLock, ALockFileIsCreatedKeptAndNeverOpenedThroughALink) {
  const testing::ScratchDir scratch("ts-platform");
  const fs::path& dir = scratch.path();
  std::ofstream(dir / "kept.lock") << "held";
  auto kept = platform::open_lock_file(dir / "kept.lock");
  ASSERT_TRUE(kept.fd.valid());
  // Opening an existing lock file keeps its content: it is not truncated.
  EXPECT_EQ(read_all(dir / "kept.lock"), "held");
  EXPECT_TRUE(platform::open_lock_file(dir / "new.lock").fd.valid());
  EXPECT_TRUE(fs::exists(dir / "new.lock"));
  fs::create_symlink(dir / "kept.lock", dir / "link.lock");
  EXPECT_EQ(platform::open_lock_file(dir / "link.lock").error_number, ELOOP);
}

TEST(Leftovers, AFileGoesUnlessItsWriterHoldsItsLock) {
  const testing::ScratchDir scratch("ts-platform");
  const fs::path& dir = scratch.path();
  auto writer = platform::open_for_exclusive_rewrite(dir / "busy.part");
  ASSERT_TRUE(writer.ok() && !writer->busy);
  std::ofstream(dir / "left.part") << "partial";
  // busy.part is still locked by writer, so it stays; left.part has no lock holder and goes; a
  // missing name is passed over without failing the test.
  platform::remove_unless_locked(dir / "busy.part");
  platform::remove_unless_locked(dir / "left.part");
  platform::remove_unless_locked(dir / "missing.part");
  EXPECT_TRUE(fs::exists(dir / "busy.part"));
  EXPECT_FALSE(fs::exists(dir / "left.part"));
}

// Two opens of one file in one process exclude each other, so the lock belongs to each open file
// and not to the process; a per-process record lock would let b take it at once.
TEST(FileLock, HandlesOfOneProcessExcludeEachOther) {
  const testing::ScratchDir scratch("ts-platform");
  const fs::path& dir = scratch.path();
  const auto path = dir / ".registry.lock";
  const int a = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  const int b = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_TRUE(platform::lock_whole_file_exclusive(a).ok());
  std::atomic<bool> got{false};
  std::thread t([&] {
    ASSERT_TRUE(platform::lock_whole_file_exclusive(b).ok());
    got = true;
  });
  // After 100 ms the thread is still blocked; closing a releases the lock, and only then can the
  // join return.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(got.load());
  ::close(a);
  t.join();
  EXPECT_TRUE(got.load());
  ::close(b);
}

}  // namespace
}  // namespace ts
