// DirectoryWatch: every change to a directory's entries, by this process or another one, comes back
// in order; what cannot be told any more (the directory moved or removed) comes back as lost; a
// forked child never takes its parent's changes.
#include "platform/directory_watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace ts {
namespace {

namespace fs = std::filesystem;
using platform::DirectoryChange;
using platform::DirectoryWatch;
using Kind = DirectoryChange::Kind;

struct ScratchDir {
  fs::path path;
  ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "ts-watch-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~ScratchDir() { fs::remove_all(path); }
};

void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// The changes as (kind, name) pairs, the "written" ones of one name folded into one, since how
// many a write makes is the kernel's business.
std::vector<std::pair<Kind, std::string>> folded(const platform::DirectoryChanges& c) {
  std::vector<std::pair<Kind, std::string>> out;
  for (const auto& change : c.changes) {
    std::pair<Kind, std::string> item{change.kind, change.name};
    if (change.kind == Kind::Changed && !out.empty() && out.back() == item) continue;
    out.push_back(std::move(item));
  }
  return out;
}

// Runs `body` in a child process and waits for it.
template <typename F>
void in_child(F body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(DirectoryWatch, ReportsEveryChangeOfAnyProcessInOrder) {
  ScratchDir dir;
  write(dir.path / "old.json", "x");
  auto watch = DirectoryWatch::start(dir.path);
  ASSERT_NE(watch, nullptr);
  struct stat st {};
  ASSERT_EQ(::stat(dir.path.c_str(), &st), 0);
  EXPECT_EQ(watch->device(), static_cast<std::uint64_t>(st.st_dev));
  EXPECT_EQ(watch->inode(), static_cast<std::uint64_t>(st.st_ino));
  EXPECT_TRUE(watch->take().changes.empty());

  // Another process: create, rewrite in place with bytes of the same size, rename, remove, link.
  in_child([&] {
    write(dir.path / "a.json", "1");
    write(dir.path / "old.json", "y");
    fs::rename(dir.path / "a.json", dir.path / "b.json");
    fs::remove(dir.path / "old.json");
    ::chmod((dir.path / "b.json").c_str(), 0600);
    fs::create_directory(dir.path / "sub");
    write(dir.path / "sub" / "deep.json", "not this directory's entry");
  });
  auto seen = watch->take();
  EXPECT_FALSE(seen.lost);
  const std::vector<std::pair<Kind, std::string>> expected = {
      {Kind::Added, "a.json"},   {Kind::Changed, "a.json"}, {Kind::Changed, "old.json"},
      {Kind::Removed, "a.json"}, {Kind::Added, "b.json"},   {Kind::Removed, "old.json"},
      {Kind::Changed, "b.json"}, {Kind::Added, "sub"},
  };
  EXPECT_EQ(folded(seen), expected);
  EXPECT_TRUE(watch->take().changes.empty());  // taken once
}

TEST(DirectoryWatch, TwoWatchesOfOneDirectoryEachSeeEverything) {
  ScratchDir dir;
  auto first = DirectoryWatch::start(dir.path);
  write(dir.path / "before.json", "x");
  auto second = DirectoryWatch::start(dir.path);
  write(dir.path / "after.json", "x");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(folded(first->take()).front(), std::make_pair(Kind::Added, std::string("before.json")));
  // The second started after "before.json": only what came later.
  EXPECT_EQ(folded(second->take()).front(), std::make_pair(Kind::Added, std::string("after.json")));
  first.reset();  // the other watch goes on
  write(dir.path / "third.json", "x");
  EXPECT_EQ(folded(second->take()).front(), std::make_pair(Kind::Added, std::string("third.json")));
}

TEST(DirectoryWatch, ADirectoryMovedOrRemovedIsLost) {
  for (const bool remove : {false, true}) {
    ScratchDir parent;
    const fs::path dir = parent.path / "registro";
    fs::create_directory(dir);
    auto watch = DirectoryWatch::start(dir);
    ASSERT_NE(watch, nullptr);
    if (remove)
      fs::remove_all(dir);
    else
      fs::rename(dir, parent.path / "altrove");
    EXPECT_TRUE(watch->take().lost);
    EXPECT_TRUE(watch->take().lost) << "a lost watch stays lost";
  }
}

TEST(DirectoryWatch, RefusesWhatIsNotADirectory) {
  ScratchDir dir;
  write(dir.path / "file", "x");
  fs::create_symlink(dir.path, dir.path / "link");
  EXPECT_EQ(DirectoryWatch::start(dir.path / "file"), nullptr);
  EXPECT_EQ(DirectoryWatch::start(dir.path / "link"), nullptr);
  EXPECT_EQ(DirectoryWatch::start(dir.path / "missing"), nullptr);
}

TEST(DirectoryWatch, AForkedChildNeverTakesItsParentsChanges) {
  ScratchDir dir;
  auto watch = DirectoryWatch::start(dir.path);
  ASSERT_NE(watch, nullptr);
  write(dir.path / "parent.json", "x");
  in_child([&] {
    // The inherited watch is the parent's: the child is told to read the directory itself.
    if (!watch->take().lost) ::_exit(1);
    auto own = DirectoryWatch::start(dir.path);
    if (!own) ::_exit(2);
    write(dir.path / "child.json", "x");
    const auto seen = own->take();
    if (seen.lost || seen.changes.empty() || seen.changes.front().name != "child.json") ::_exit(3);
  });
  const auto seen = folded(watch->take());
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), std::make_pair(Kind::Added, std::string("parent.json")));
  EXPECT_NE(
      std::find(seen.begin(), seen.end(), std::make_pair(Kind::Added, std::string("child.json"))),
      seen.end());
}

}  // namespace
}  // namespace ts
