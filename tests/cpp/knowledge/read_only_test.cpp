// A knowledge cache on a volume that takes no writes (a real read-only tmpfs in a mount namespace
// of the test's own): what it holds is still served, and what would have to be written is refused
// with the cause, instead of every folder failing as a whole.
#include "knowledge/bindings.h"
#include "knowledge/document_registry.h"
#include "knowledge/docx_import.h"
#include "knowledge/recovery.h"
#include "knowledge_fixture.h"
#include "support/private_mounts.h"

#include <gtest/gtest.h>

#include <string>

namespace ts::knowledge {
namespace {

using testing::make_docx;
using testing::para;
using testing::ScratchDir;
using testing::write_file;
namespace fs = std::filesystem;

// Collects what did not hold, for the child process to hand back.
struct Findings {
  // One line per failed expectation; an empty text means every expectation held.
  std::string text;
  void expect(bool held, const std::string& what) {
    if (!held) text += what + "\n";
  }
  template <typename R>
  void expect_ok(const R& r, const std::string& what) {
    if (!r.ok()) text += what + ": " + r.error() + "\n";
  }
  template <typename R>
  void expect_refused(const R& r, const std::string& cause, const std::string& what) {
    if (r.ok())
      text += what + ": not refused\n";
    else if (r.error().find(cause) == std::string::npos)
      text += what + ": " + r.error() + "\n";
  }
};

// The standard message for EROFS, which every refused write must contain.
constexpr const char* kReadOnly = "Read-only file system";

// The cache is filled on a writable tmpfs, then that mount is remounted read-only, and each later
// call is checked against whether it needs to write.
TEST(ReadOnlyCache, ServesWhatItHoldsAndRefusesOnlyWhatMustBeWritten) {
  ScratchDir scratch;
  const fs::path root = scratch / "kc";
  const fs::path folder = scratch / "Dati";
  const fs::path other = scratch / "Altro";
  write_file(folder / "noto.docx", make_docx(para("Clausola penale del contratto")));
  write_file(folder / "nuovo.docx", make_docx(para("Documento aggiunto dopo")));
  fs::create_directories(other);

  // The lambda runs in a private mount namespace; a non-empty message from a mount helper ends it
  // early and becomes the failure text.
  auto failure = ts::testing::in_private_mounts([&]() -> std::string {
    Findings f;
    // 16 << 20 is 16 MiB, room for the one binding and import done before the remount.
    if (auto m = ts::testing::mount_tmpfs(root, 16 << 20); !m.empty()) return m;
    f.expect_ok(bind_source_folder(root, "s", folder.string()), "bind before");
    auto imported = import_docx_blocking(root, "s", (folder / "noto.docx").string());
    f.expect_ok(imported, "import before");
    if (!imported.ok()) return f.text;
    if (auto m = ts::testing::remount_read_only(root); !m.empty()) return m;

    auto listed = list_source_documents(root, "s");
    f.expect_ok(listed, "list");
    if (listed.ok())
      f.expect(listed->size() == 1 && (*listed)[0].document_id == imported->document_id,
               "the registered document is listed");
    auto recovered = collect_recovered_documents(root, "s", folder.string());
    f.expect_ok(recovered, "recover");
    if (recovered.ok())
      f.expect(recovered->size() == 1 && (*recovered)[0].text == imported->text,
               "the cached text is recovered");
    // Binding the same folder again must succeed, since it has nothing to write.
    f.expect_ok(bind_source_folder(root, "s", folder.string()), "the same binding again");
    auto again = import_docx_blocking(root, "s", (folder / "noto.docx").string());
    f.expect_ok(again, "the known document again");
    if (again.ok())
      f.expect(again->cache_hit && again->document_id == imported->document_id,
               "the known document comes from the cache under its id");

    // A new source and a document never imported both need writes, so both must be refused with
    // the read-only cause.
    f.expect_refused(bind_source_folder(root, "t", other.string()), kReadOnly, "a new binding");
    f.expect_refused(import_docx_blocking(root, "s", (folder / "nuovo.docx").string()), kReadOnly,
                     "a new document");
    return f.text;
  });
  // An empty result means no namespace could be made, which is not a pass.
  ASSERT_TRUE(failure) << "no private mount namespace here: the test cannot run";
  EXPECT_EQ(*failure, "");
}

// The volume is read-only before anything is written, so the cache root inside it does not exist;
// reads answer empty and the binding, which must create it, is refused.
TEST(ReadOnlyCache, ACacheNeverWrittenHoldsNothingAndRefusesWritesWithTheCause) {
  ScratchDir scratch;
  const fs::path volume = scratch / "ro";
  const fs::path root = volume / "knowledge-cache";
  const fs::path folder = scratch / "Dati";
  write_file(folder / "a.docx", make_docx(para("testo")));

  auto failure = ts::testing::in_private_mounts([&]() -> std::string {
    Findings f;
    // 1 << 20 is 1 MiB.
    if (auto m = ts::testing::mount_tmpfs(volume, 1 << 20); !m.empty()) return m;
    if (auto m = ts::testing::remount_read_only(volume); !m.empty()) return m;
    auto listed = list_source_documents(root, "s");
    f.expect_ok(listed, "list");
    if (listed.ok()) f.expect(listed->empty(), "nothing is registered");
    auto recovered = collect_recovered_documents(root, "s", folder.string());
    f.expect_ok(recovered, "recover");
    if (recovered.ok()) f.expect(recovered->empty(), "nothing is recovered");
    f.expect_refused(bind_source_folder(root, "s", folder.string()), kReadOnly, "a binding");
    return f.text;
  });
  ASSERT_TRUE(failure) << "no private mount namespace here: the test cannot run";
  EXPECT_EQ(*failure, "");
}

}  // namespace
}  // namespace ts::knowledge
