// Leftovers of killed work: what a sweep may take (old, unheld files and directories of ours) and
// where the Knowledge store sweeps (registry writes, bindings, the text cache's first write).
#include "platform/leftovers.h"
#include "knowledge/bindings.h"
#include "knowledge/document_registry.h"
#include "knowledge/records.h"
#include "knowledge/text_cache.h"
#include "knowledge_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>

namespace ts::knowledge {
namespace {

using testing::ScratchDir;
using testing::write_file;
namespace fs = std::filesystem;

// Moves the path's modification time `by` into the past, which is the age the leftover check
// reads; for a staging directory only the directory itself is aged, not the two files inside it.
void age(const fs::path& path, std::chrono::minutes by) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - by);
}

// A killed staging directory: both files written, never renamed into place.
void make_staging(const fs::path& dir) {
  write_file(dir / "content.txt", "testo");
  write_file(dir / "metadata.json", "{}");
}

// The six cases put the age boundary between 59 and 61 minutes, and a held path must survive even
// at 120 minutes; "dir" cases are staging directories, the others one-byte files.
TEST(Leftovers, OnlyOldUnheldFilesAndDirectoriesGo) {
  ScratchDir scratch;
  const fs::path d = scratch.path();
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::chrono::minutes old;
    bool held;
    bool removed;
  };
  const Case cases[] = {
      {"file-old", 61min, false, true},   {"file-young", 59min, false, false},
      {"file-held", 120min, true, false}, {"dir-old", 61min, false, true},
      {"dir-young", 10min, false, false}, {"dir-held", 120min, true, false},
  };
  // Each UniqueFd keeps its path held for as long as it lives in this vector.
  std::vector<platform::UniqueFd> holders;
  for (const auto& c : cases) {
    const fs::path p = d / c.name;
    if (std::string_view(c.name).starts_with("dir"))
      make_staging(p);
    else
      write_file(p, "x");
    age(p, c.old);
    if (c.held) holders.push_back(platform::hold_in_use(p).value());
  }
  // A link or a FIFO is never ours to remove, however old.
  fs::create_symlink(d / "file-held", d / "link");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0644), 0);
  // Both timestamps set to zero put the link and the FIFO at the epoch; AT_SYMLINK_NOFOLLOW ages
  // the link itself instead of its target "file-held".
  struct timespec old_times[2] = {{0, 0}, {0, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (d / "link").c_str(), old_times, AT_SYMLINK_NOFOLLOW), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, (d / "fifo").c_str(), old_times, 0), 0);

  // For every case the answer and what is left on disk must agree.
  for (const auto& c : cases) {
    EXPECT_EQ(platform::remove_if_leftover(d / c.name), c.removed) << c.name;
    EXPECT_EQ(fs::exists(d / c.name), !c.removed) << c.name;
  }
  EXPECT_FALSE(platform::remove_if_leftover(d / "link"));
  EXPECT_FALSE(platform::remove_if_leftover(d / "fifo"));
  // A path that does not exist is answered as not removed.
  EXPECT_FALSE(platform::remove_if_leftover(d / "missing"));
  // Once its writer is gone (the process died), a held leftover goes too.
  holders.clear();
  // With every holder closed, the two held cases are now old and unheld, so both go.
  EXPECT_TRUE(platform::remove_if_leftover(d / "file-held"));
  EXPECT_TRUE(platform::remove_if_leftover(d / "dir-held"));
}

// Each test starts with the registry and binding directories each holding one .part file aged 90
// minutes and one just written; a sweep must take only the old one.
class RegistryLeftovers : public ::testing::Test {
 protected:
  ScratchDir scratch;
  fs::path root = scratch / "knowledge-cache";
  fs::path reg = registry_dir(root);
  fs::path cached = scratch / "content.txt";
  const std::string sha = std::string(64, 'a');

  void SetUp() override {
    write_file(cached, "testo");
    for (const fs::path& dir : {reg, binding_dir(root)}) {
      write_file(dir / ".tmp-vecchio.part", "{\"schemaVersion\":");
      age(dir / ".tmp-vecchio.part", std::chrono::minutes(90));
      write_file(dir / ".tmp-recente.part", "{");
    }
  }
  // In `dir` the old part file is gone and the recent one is still there.
  void expect_swept(const fs::path& dir) {
    EXPECT_FALSE(fs::exists(dir / ".tmp-vecchio.part")) << dir;
    EXPECT_TRUE(fs::exists(dir / ".tmp-recente.part")) << dir;
  }
};

// A new record is a write, so it sweeps the binding directory as well as the registry it writes
// into.
TEST_F(RegistryLeftovers, ARecordWriteSweepsTheRegistryAndTheBindings) {
  ASSERT_TRUE(register_document(root, "s", "/dati/a.docx", cached.string(), sha).ok());
  expect_swept(reg);
  expect_swept(binding_dir(root));
}

TEST_F(RegistryLeftovers, ABindingWriteSweepsToo) {
  fs::create_directories(scratch / "Dati");
  ASSERT_TRUE(bind_source_folder(root, "s", (scratch / "Dati").string()).ok());
  expect_swept(reg);
  expect_swept(binding_dir(root));
}

// Registering the same hash again writes nothing, so the newly aged .tmp-altro.part survives; a
// different hash (64 'b') rewrites the record, and that write sweeps it.
TEST_F(RegistryLeftovers, AnUnchangedRegistrationWritesNothingAndSweepsNothing) {
  ASSERT_TRUE(register_document(root, "s", "/dati/a.docx", cached.string(), sha).ok());
  write_file(reg / ".tmp-altro.part", "{");
  age(reg / ".tmp-altro.part", std::chrono::minutes(90));
  ASSERT_TRUE(register_document(root, "s", "/dati/a.docx", cached.string(), sha).ok());
  EXPECT_TRUE(fs::exists(reg / ".tmp-altro.part"));
  ASSERT_TRUE(
      register_document(root, "s", "/dati/a.docx", cached.string(), std::string(64, 'b')).ok());
  EXPECT_FALSE(fs::exists(reg / ".tmp-altro.part"));
}

// A cache path directory of another document is seeded with old .tmp- and .corrupt- staging
// directories, a recent one, an old but held one and an old entry; storing text for a different
// document must take only the first two.
TEST(TextCacheLeftovers, TheFirstWriteSweepsEveryPathDirectory) {
  ScratchDir scratch;
  const fs::path root = scratch / "knowledge-cache";
  const fs::path other = cache_path_dir(root, "/dati/altro.docx");
  make_staging(other / ".tmp-vecchia");
  age(other / ".tmp-vecchia", std::chrono::minutes(90));
  make_staging(other / ".corrupt-vecchia");
  age(other / ".corrupt-vecchia", std::chrono::minutes(90));
  make_staging(other / ".tmp-recente");
  make_staging(other / ".tmp-in-uso");  // another instance writing it after a long suspend
  age(other / ".tmp-in-uso", std::chrono::minutes(90));
  auto writer = platform::hold_in_use(other / ".tmp-in-uso");
  ASSERT_TRUE(writer.ok());
  make_staging(other / "voce");  // an entry is never a leftover, however old
  age(other / "voce", std::chrono::minutes(90));

  auto stored = store_cached_text(root, "/dati/a.docx", 10, std::string(64, 'a'), "testo");
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_FALSE(fs::exists(other / ".tmp-vecchia"));
  EXPECT_FALSE(fs::exists(other / ".corrupt-vecchia"));
  EXPECT_TRUE(fs::exists(other / ".tmp-recente"));
  EXPECT_TRUE(fs::exists(other / ".tmp-in-uso"));
  EXPECT_TRUE(fs::exists(other / "voce"));
  // Our own write left no staging directory behind.
  std::size_t names = 0;
  // The store's own path directory ends with exactly one name, and none starting with ".tmp-".
  for (const auto& e : fs::directory_iterator(cache_path_dir(root, "/dati/a.docx"))) {
    EXPECT_EQ(e.path().filename().string().rfind(".tmp-", 0), std::string::npos);
    ++names;
  }
  EXPECT_EQ(names, 1u);
}

}  // namespace
}  // namespace ts::knowledge
