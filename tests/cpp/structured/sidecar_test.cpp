/*
 * Tests the sidecar files that keep accepted extractor answers under the cache, at a path derived
 * from the digest and the exact file name. Writes go through a temporary file that is synced,
 * renamed into place and followed by a sync of the directory; a standing sidecar that loads is
 * left as it is. Loads return nothing when the name or digest differs or the file is damaged, too
 * large, a link, a directory or a FIFO. Writing also removes stale temporaries left by killed
 * writers.
 */
#include "structured/sidecar.h"

#include "fixture.h"
#include "platform/file_system.h"
#include "platform/leftovers.h"
#include "structured/extractor_answer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace ts::structured {
namespace {

using namespace ts::structured::testing;

const std::string kSha(64, 'a');

// The result is dereferenced without a check: the text is built so that parsing accepts it for
// this name and digest.
Value accepted(const std::string& name, const std::string& text = "ciao") {
  return *parse_extractor_result("{\"filename\":\"" + name + "\",\"sha256\":\"" + kSha +
                                     "\",\"status\":\"ok\",\"texts\":[\"" + text + "\"]}",
                                 name, kSha);
}

TEST(SidecarPath, KeyedByTagDigestAndExactName) {
  const fs::path cache = "/c";
  // Stored names other programs may rely on: fixed digests of "tag:sha:name".
  EXPECT_EQ(
      structured_sidecar_path(cache, kSha, "Report.PDF"),
      "/c/structured-v1/b4fe46733020ceca62a945fa97c743bc24806b14e6bad29c5ef8f9e20007ebe7.json");
  EXPECT_EQ(
      structured_sidecar_path(cache, kSha, "dati.xlsx"),
      "/c/structured-v1/a49d165dac7583e35272fc2009157cc01da789b90dce8c90d54a1a93ebc56b90.json");
  // Letter case of the name counts; the folder does not.
  EXPECT_NE(structured_sidecar_path(cache, kSha, "Report.PDF"),
            structured_sidecar_path(cache, kSha, "report.pdf"));
}

class SidecarFiles : public ::testing::Test {
 protected:
  ::ts::testing::ScratchDir tree{"ts-structured"};
  // Only the path is computed; neither the file nor the structured-v1 directory exists until a
  // write.
  fs::path side = structured_sidecar_path(tree.path(), kSha, "dati.xlsx");
};

TEST_F(SidecarFiles, WrittenCompactAndLoadedForTheSameNameAndDigest) {
  ASSERT_TRUE(write_structured_index(side, accepted("dati.xlsx"), "dati.xlsx", kSha).ok());
  // The sidecar holds exactly the compact text of the value, with no added whitespace.
  EXPECT_EQ(read_file(side), "{\"filename\":\"dati.xlsx\",\"sha256\":\"" + kSha +
                                 "\",\"status\":\"ok\",\"texts\":[\"ciao\"]}");
  const auto hit = load_structured_sidecar(side, "dati.xlsx", kSha);
  ASSERT_TRUE(hit);
  EXPECT_EQ((*hit)["texts"][0], "ciao");
  // Both the name and the digest recorded in the file must equal the ones asked for; either
  // difference is a miss.
  EXPECT_FALSE(load_structured_sidecar(side, "altro.xlsx", kSha));
  EXPECT_FALSE(load_structured_sidecar(side, "dati.xlsx", std::string(64, 'b')));
  // No temporary is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(side.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(SidecarFiles, TemporariesOfKilledWritesGoOnceAnHourOldAndHeldByNoWriter) {
  const fs::path dir = side.parent_path();
  fs::create_directories(dir);
  const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
  // Three temporaries: two hours old and unheld, recent, and two hours old but held. Only the
  // first may be removed.
  for (const char* name : {".tmp-vecchio", ".tmp-recente", ".tmp-in-uso"}) {
    write_file(dir / name, "{\"parziale\":");
    if (std::string(name) != ".tmp-recente") fs::last_write_time(dir / name, two_hours_ago);
  }
  // hold_in_use stands in for another instance that still has the temporary open, which keeps it
  // from removal despite its age.
  auto writer = platform::hold_in_use(dir / ".tmp-in-uso");  // another instance, still writing
  ASSERT_TRUE(writer.ok());
  // The cleanup runs as part of a write, so the write is what triggers it here.
  ASSERT_TRUE(write_structured_index(side, accepted("dati.xlsx"), "dati.xlsx", kSha).ok());
  EXPECT_FALSE(fs::exists(dir / ".tmp-vecchio"));
  EXPECT_TRUE(fs::exists(dir / ".tmp-recente"));
  EXPECT_TRUE(fs::exists(dir / ".tmp-in-uso"));
  EXPECT_TRUE(load_structured_sidecar(side, "dati.xlsx", kSha));
}

TEST_F(SidecarFiles, AStandingFileThatLoadsIsNeverReplaced) {
  ASSERT_TRUE(write_structured_index(side, accepted("dati.xlsx", "primo"), "dati.xlsx", kSha).ok());
  ASSERT_TRUE(
      write_structured_index(side, accepted("dati.xlsx", "secondo"), "dati.xlsx", kSha).ok());
  EXPECT_EQ((*load_structured_sidecar(side, "dati.xlsx", kSha))["texts"][0], "primo");
}

TEST_F(SidecarFiles, ADamagedFileIsAMissAndIsReplacedByTheNextAnswer) {
  // Truncated JSON, an empty file and a file one byte over kMaxExtractorOutput must each load as a
  // miss and then be overwritten.
  for (const std::string& damaged :
       {std::string("{\"filename\":"), std::string(), std::string(kMaxExtractorOutput + 1, ' ')}) {
    write_file(side, damaged);
    EXPECT_FALSE(load_structured_sidecar(side, "dati.xlsx", kSha));
    ASSERT_TRUE(write_structured_index(side, accepted("dati.xlsx"), "dati.xlsx", kSha).ok());
    EXPECT_TRUE(load_structured_sidecar(side, "dati.xlsx", kSha)) << damaged.size();
  }
}

TEST_F(SidecarFiles, LinksDirectoriesAndFifosAreMisses) {
  const fs::path real = tree.path() / "real.json";
  ASSERT_TRUE(write_structured_index(real, accepted("dati.xlsx"), "dati.xlsx", kSha).ok());
  fs::create_directories(side.parent_path());
  // The link's target is itself a valid sidecar, yet loading through the link is still a miss.
  fs::create_symlink(real, side);
  EXPECT_FALSE(load_structured_sidecar(side, "dati.xlsx", kSha));
  // The link is replaced by a file of its own, never written through.
  ASSERT_TRUE(write_structured_index(side, accepted("dati.xlsx", "nuovo"), "dati.xlsx", kSha).ok());
  EXPECT_FALSE(fs::is_symlink(side));
  // The target keeps its original text, which shows that the write replaced the link instead of
  // following it.
  EXPECT_EQ((*load_structured_sidecar(real, "dati.xlsx", kSha))["texts"][0], "ciao");

  fs::remove(side);
  fs::create_directory(side);
  EXPECT_FALSE(load_structured_sidecar(side, "dati.xlsx", kSha));
  fs::remove(side);
  // Without a non-blocking open or a type check, opening a FIFO for reading would wait for a
  // writer forever.
  ASSERT_EQ(mkfifo(side.c_str(), 0600), 0);
  EXPECT_FALSE(
      load_structured_sidecar(side, "dati.xlsx", kSha));  // returns at once, no writer needed
}

// Records the file-system steps of a write, in order.
class StepLog : public platform::FileSystem {
 public:
  std::vector<std::string> steps;
  Status sync_file(int fd) override {
    steps.push_back("sync");
    return FileSystem::sync_file(fd);
  }
  Status rename(const fs::path& from, const fs::path& to) override {
    steps.push_back("rename");
    return FileSystem::rename(from, to);
  }
  Status sync_directory(const fs::path& dir) override {
    steps.push_back("sync directory");
    return FileSystem::sync_directory(dir);
  }
};

TEST_F(SidecarFiles, TheBytesReachTheDiskBeforeTheRenameExposesThem) {
  StepLog log;
  {
    // ScopedFileSystem installs the log only inside this block; the steps are compared after it
    // ends.
    platform::ScopedFileSystem use(log);
    ASSERT_TRUE(write_structured_index(side, accepted("dati.xlsx"), "dati.xlsx", kSha).ok());
  }
  // Syncing the file before the rename means a crash cannot expose a renamed sidecar whose bytes
  // are missing. The directory sync then makes the rename itself durable.
  EXPECT_EQ(log.steps, (std::vector<std::string>{"sync", "rename", "sync directory"}));
}

TEST_F(SidecarFiles, WriteFailuresAreReported) {
  // "structured-v1" taken by a file: the directory cannot be created.
  write_file(side.parent_path(), "x");
  const auto blocked = write_structured_index(side, accepted("dati.xlsx"), "dati.xlsx", kSha);
  ASSERT_FALSE(blocked.ok());
  EXPECT_TRUE(blocked.error().starts_with("Directory cache: ")) << blocked.error();
  // A bare relative name is refused before any file is touched.
  EXPECT_EQ(write_structured_index("dati.json", accepted("dati.xlsx"), "dati.xlsx", kSha).error(),
            "Percorso cache non valido");
}

}  // namespace
}  // namespace ts::structured
