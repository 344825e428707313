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

}  // namespace
}  // namespace ts::knowledge
