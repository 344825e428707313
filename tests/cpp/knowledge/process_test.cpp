// Registry behaviour across processes: simultaneous imports from two processes, and processes
// killed at random points of their work.
#include "knowledge/bindings.h"
#include "knowledge/document_registry.h"
#include "knowledge/docx_import.h"
#include "knowledge/registry_lock.h"
#include "knowledge_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

namespace ts::knowledge {
namespace {

using testing::make_docx;
using testing::para;
using testing::ScratchDir;
using testing::write_file;
namespace fs = std::filesystem;

// Runs `body` in a child process; the child exits 0 when it returns true.
template <typename F>
pid_t spawn_child(F body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body() ? 0 : 1);
  return pid;
}

int wait_child(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(RegistryProcesses, TwoProcessesImportingTheSameDocumentEndWithOneRecordAndOneId) {
  for (int round = 0; round < 5; ++round) {
    ScratchDir scratch;
    const fs::path root = scratch / "kc";
    const fs::path folder = scratch / "Dati";
    write_file(folder / "a.docx", make_docx(para("stesso documento")));
    ASSERT_TRUE(bind_source_folder(root, "s", folder.string()).ok());
    // Both children wait on a pipe so that they start as close together as possible.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
      children.push_back(spawn_child([&] {
        char c;
        ::close(go[1]);
        if (::read(go[0], &c, 1) < 0) return false;
        return import_docx_blocking(root, "s", (folder / "a.docx").string()).ok();
      }));
    }
    ::close(go[0]);
    ::close(go[1]);  // releases both readers at once
    for (pid_t pid : children) {
      const int status = wait_child(pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto records = list_source_documents(root, "s");
    ASSERT_TRUE(records.ok()) << records.error();
    EXPECT_EQ(records->size(), 1u);
    auto again = import_docx_blocking(root, "s", (folder / "a.docx").string());
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->document_id, (*records)[0].document_id);
    EXPECT_TRUE(again->cache_hit);
  }
}

TEST(RegistryProcesses, KillingImportsAtRandomPointsLeavesALoadableRegistry) {
  ScratchDir scratch;
  const fs::path root = scratch / "kc";
  const fs::path folder = scratch / "Dati";
  for (int i = 0; i < 6; ++i)
    write_file(folder / ("d" + std::to_string(i) + ".docx"),
               make_docx(para("v0 " + std::to_string(i))));
  ASSERT_TRUE(bind_source_folder(root, "s", folder.string()).ok());
  std::mt19937 rng(12345);
  for (int round = 0; round < 25; ++round) {
    const pid_t pid = spawn_child([&] {
      // New records and updates (a changed document) over and over until killed.
      for (int n = 0;; ++n) {
        const std::string name = "d" + std::to_string(n % 6) + ".docx";
        write_file(folder / name, make_docx(para("v" + std::to_string(n) + " " + name)));
        (void)import_docx_blocking(root, "s", (folder / name).string());
      }
      return true;
    });
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(200, 30000)(rng)));
    ::kill(pid, SIGKILL);
    wait_child(pid);
    auto lock = acquire_registry_lock(root);  // a lock held by the dead child is released with it
    ASSERT_TRUE(lock.ok()) << lock.error();
    auto records = load_document_registry(root);
    ASSERT_TRUE(records.ok()) << "round " << round << ": " << records.error();
    EXPECT_LE(records->size(), 6u);
  }
  // After all the kills every document still imports and is registered once.
  for (int i = 0; i < 6; ++i)
    write_file(folder / ("d" + std::to_string(i) + ".docx"),
               make_docx(para("fine " + std::to_string(i))));
  for (int i = 0; i < 6; ++i)
    ASSERT_TRUE(
        import_docx_blocking(root, "s", (folder / ("d" + std::to_string(i) + ".docx")).string())
            .ok());
  EXPECT_EQ(list_source_documents(root, "s")->size(), 6u);
}

// The records of a source as a process that has never read the registry answers them: a forked
// child (whose inherited view is its parent's, so it reads the directory itself) sends them back
// through a pipe, one record's JSON per line, or the load's message.
std::string records_text(const Result<std::vector<DocumentRecord>>& records) {
  if (!records) return "errore: " + records.error();
  std::string text;
  for (const auto& r : *records) text += *write_document_record_json(r) + "\n";
  return text;
}

std::string fresh_records(const fs::path& root, const std::string& source) {
  int out[2];
  if (::pipe(out) != 0) return "pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    const std::string text = records_text(list_source_documents(root, source));
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(out[1], text.data() + done, text.size() - done);
      if (n <= 0) ::_exit(1);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(out[0]);
  wait_child(pid);
  return text;
}

TEST(RegistryProcesses, ThisProcessNeverAnswersARecordThatAnotherProcessChanged) {
  ScratchDir scratch;
  const fs::path root = scratch / "kc";
  const fs::path folder = scratch / "Dati";
  for (int i = 0; i < 4; ++i)
    write_file(folder / ("d" + std::to_string(i) + ".docx"),
               make_docx(para("v0 " + std::to_string(i))));
  ASSERT_TRUE(bind_source_folder(root, "s", folder.string()).ok());
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(
        import_docx_blocking(root, "s", (folder / ("d" + std::to_string(i) + ".docx")).string())
            .ok());
  ASSERT_EQ(records_text(list_source_documents(root, "s")), fresh_records(root, "s"));

  std::mt19937 rng(777);
  for (int round = 0; round < 30; ++round) {
    // Another process changes documents (new texts: updated records, with their backups) and is
    // killed at a random point, possibly between the two renames of an update.
    const pid_t pid = spawn_child([&] {
      for (int n = 0;; ++n) {
        const std::string name = "d" + std::to_string(n % 4) + ".docx";
        // The original is replaced whole, so that a kill leaves it complete, old or new.
        write_file(folder / (name + ".part"),
                   make_docx(para("r" + std::to_string(round) + " n" + std::to_string(n))));
        fs::rename(folder / (name + ".part"), folder / name);
        (void)import_docx_blocking(root, "s", (folder / name).string());
      }
      return true;
    });
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(100, 20000)(rng)));
    ::kill(pid, SIGKILL);
    wait_child(pid);
    // This process answers exactly what a fresh one reads, both through a listing and through
    // the import of a document whose original the other process left as it registered it.
    const std::string mine = records_text(list_source_documents(root, "s"));
    ASSERT_EQ(mine, fresh_records(root, "s")) << "round " << round;
    const std::string name = "d" + std::to_string(round % 4) + ".docx";
    auto imported = import_docx_blocking(root, "s", (folder / name).string());
    ASSERT_TRUE(imported.ok()) << imported.error();
    ASSERT_EQ(records_text(list_source_documents(root, "s")), fresh_records(root, "s"))
        << "round " << round;
  }
}

TEST(RegistryProcesses, ARecordRewrittenInPlaceWithinTheSameSecondIsReadAgain) {
  ScratchDir scratch;
  const fs::path root = scratch / "kc";
  const fs::path reg = root / "registry-v1";
  const std::string sha(64, 'a');
  fs::create_directories(reg);
  const auto put = [&](const DocumentRecord& r) {
    write_file(reg / (r.document_id + ".json"), *write_document_record_json(r));
  };
  put({1, "doc-a", "s", "/o/aaaa", "/c", sha});
  ASSERT_EQ(load_document_registry(root)->at(0).original_path, "/o/aaaa");
  // Bytes of the same size, written in place by another process a moment later: neither the size
  // nor a timestamp of one-second grain tells them apart.
  const pid_t pid = spawn_child([&] {
    put({1, "doc-a", "s", "/o/bbbb", "/c", sha});
    return true;
  });
  ASSERT_EQ(wait_child(pid), 0);
  ASSERT_EQ(load_document_registry(root)->at(0).original_path, "/o/bbbb");
  // The same by hand in this process, and a record removed.
  put({1, "doc-a", "s", "/o/cccc", "/c", sha});
  ASSERT_EQ(load_document_registry(root)->at(0).original_path, "/o/cccc");
  fs::remove(reg / "doc-a.json");
  EXPECT_TRUE(load_document_registry(root)->empty());
}

// Another process puts a different registry directory in place of the one this process has read
// (moved away and a new one made, or a backup's folder moved back in): the records of the new
// directory are answered, and a backup in it is put back as a whole load would.
TEST(RegistryProcesses, ARegistryDirectoryPutInPlaceOfTheOneReadIsReadAgain) {
  ScratchDir scratch;
  const fs::path root = scratch / "kc";
  const fs::path reg = root / "registry-v1";
  const std::string sha(64, 'a');
  const auto put = [&](const fs::path& dir, const std::string& name, const DocumentRecord& r) {
    fs::create_directories(dir);
    write_file(dir / name, *write_document_record_json(r));
  };
  put(reg, "doc-a.json", {1, "doc-a", "s", "/o/vecchio", "/c", sha});
  ASSERT_EQ(load_document_registry(root)->at(0).original_path, "/o/vecchio");

  const fs::path other = scratch / "altro";
  put(other, "doc-a.json", {1, "doc-a", "s", "/o/nuovo", "/c", sha});
  const std::string restored = "doc-12345678-1234-4234-8234-123456789abc";
  put(other, ".backup-1.bak", {1, restored, "s", "/o/ripreso", "/c", sha});
  const pid_t pid = spawn_child([&] {
    fs::rename(reg, scratch / "spostato");
    fs::rename(other, reg);
    return true;
  });
  ASSERT_EQ(wait_child(pid), 0);
  const auto records = list_source_documents(root, "s");
  ASSERT_TRUE(records.ok()) << records.error();
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ(records->at(0).original_path, "/o/ripreso");
  EXPECT_EQ(records->at(1).original_path, "/o/nuovo");
  EXPECT_TRUE(fs::exists(reg / (restored + ".json")));

  // And the directory removed altogether: no records, as a load of a missing registry answers.
  fs::remove_all(reg);
  const auto none = list_source_documents(root, "s");
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace ts::knowledge
