/*
 * Checks the download path end to end: which URIs the page may download from, how a suggested name
 * is made safe and numbered, how a failure is worded from the volume's state, and how a finished
 * temporary file is moved into place without overwriting anything. File work runs in a scratch
 * directory. A substitute FileSystem, installed with ScopedFileSystem, forces a rename to fail.
 */
#include "shell/downloads.h"

#include "platform/file_system.h"
#include "support/scratch_dir.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ts::shell {
namespace {

namespace fs = std::filesystem;

// Only the page's own scheme with the exact host "localhost" is accepted, either bare or wrapped
// in blob:. A host that only begins with localhost, a blob with nothing after the host, other
// schemes, data:, file: and the empty URI are refused.
TEST(Downloads, OnlyThePageItselfMayDownload) {
  struct Case {
    const char* uri;
    bool accepted;
  } cases[] = {
      {"blob:tessary://localhost/0b5f7c3e-1d2a-4c1b-9a55-0d7a4b7e2f10", true},
      {"tessary://localhost/assets/file.json", true},
      {"blob:tessary://localhost.evil/0b5f", false},
      {"blob:tessary://localhost", false},
      {"blob:http://127.0.0.1:8080/0b5f", false},
      {"data:application/json,{}", false},
      {"https://example.com/chat.json", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_page_download(c.uri), c.accepted) << c.uri;
}

TEST(Downloads, NamesAreMadeSafeAndNumberedBeforeTheExtension) {
  struct Case {
    const char* suggested;
    const char* safe;
  } safe_cases[] = {
      {"chat-Analisi_penali_2024_-1700000000000.json",
       "chat-Analisi_penali_2024_-1700000000000.json"},
      {"../../.bashrc", "_.._.bashrc"},
      {"..hidden.json", "hidden.json"},
      {"a/b.json", "a_b.json"},
      {"...", "download"},
      {"", "download"},
      {"cronologia è.json", "cronologia è.json"},
  };
  for (const auto& c : safe_cases)
    EXPECT_EQ(safe_download_name(c.suggested), c.safe) << c.suggested;

  // The number goes before the last extension only, so "archive.tar.gz" with 2 gives "archive.tar
  // (2).gz". Zero leaves the name unchanged, and a name without a dot gets the number at its end.
  struct Numbered {
    const char* name;
    int n;
    const char* out;
  } numbered[] = {
      {"chat.json", 0, "chat.json"},
      {"chat.json", 1, "chat (1).json"},
      {"chat.json", 12, "chat (12).json"},
      {"archive.tar.gz", 2, "archive.tar (2).gz"},
      {"senza-estensione", 3, "senza-estensione (3)"},
  };
  for (const auto& c : numbered) EXPECT_EQ(numbered_download_name(c.name, c.n), c.out) << c.name;
}

// The page shows the cause after "Esportazione non riuscita: ", so it must say what is wrong with
// which folder, from what the folder's volume tells.
TEST(Downloads, AFailureNamesTheFolderAndWhyItTookNothing) {
  using platform::VolumeState;
  using platform::WriteProblem;
  struct Case {
    VolumeState volume;
    std::uint64_t size;
    WriteProblem problem;
    const char* text;
  } cases[] = {
      {{0, true}, 10, WriteProblem::ReadOnly, "la cartella /home/u/Scaricati è di sola lettura"},
      {{1 << 20, true},
       10,
       WriteProblem::ReadOnly,
       "la cartella /home/u/Scaricati è di sola lettura"},
      {{0, false}, 1, WriteProblem::Full, "spazio esaurito nella cartella /home/u/Scaricati"},
      {{4096, false}, 8192, WriteProblem::Full, "spazio esaurito nella cartella /home/u/Scaricati"},
      {{1 << 20, false},
       8192,
       WriteProblem::Other,
       "impossibile scrivere nella cartella /home/u/Scaricati: Permission denied"},
  };
  // A volume whose second field is set gives ReadOnly whatever its first field holds. Otherwise
  // the first field is compared with the size: 4096 against 8192 gives Full, and enough room gives
  // Other, whose text carries the system message.
  for (const auto& c : cases) {
    const auto problem = platform::write_problem(c.volume, c.size);
    EXPECT_EQ(problem, c.problem) << c.text;
    EXPECT_EQ(download_failure_text(problem, "/home/u/Scaricati", "Permission denied"), c.text);
  }
}

// The fixture's write stores the exact bytes under the scratch directory and returns the path, and
// read returns a file whole. scratch_ is declared before dir_, so it is built first and dir_ can
// take its path.
class PlaceDownload : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  testing::ScratchDir scratch_{"ts-downloads"};
  fs::path dir_ = scratch_.path();
};

TEST_F(PlaceDownload, TakesTheFirstFreeNameAndReplacesNothing) {
  write("chat.json", "first");
  write("chat (1).json", "second");
  auto temporary = write(".tmp-x.part", "{\n  \"app\": \"Chat locale — Tessary\"\n}");
  // "chat.json" and "chat (1).json" are taken, so the download lands at "chat (2).json". Both
  // existing files keep their content, and the temporary is gone because it was moved, not copied.
  auto placed = place_download(temporary, dir_, "chat.json");
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_EQ(*placed, dir_ / "chat (2).json");
  EXPECT_EQ(read(*placed), "{\n  \"app\": \"Chat locale — Tessary\"\n}");
  EXPECT_EQ(read(dir_ / "chat.json"), "first");
  EXPECT_EQ(read(dir_ / "chat (1).json"), "second");
  EXPECT_FALSE(fs::exists(temporary));

  auto again = place_download(write(".tmp-y.part", "new"), dir_, "nuovo.json");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, dir_ / "nuovo.json");
}

TEST_F(PlaceDownload, AFailedMoveRemovesTheTemporary) {
  // Only rename_no_replace is overridden, so the move fails while every other file operation is
  // real. The error must carry the system text, the temporary must be removed, and no target may
  // be left.
  struct NoSpace : platform::FileSystem {
    Result<bool> rename_no_replace(const fs::path&, const fs::path&) override {
      return fail("No space left on device");
    }
  } no_space;
  auto temporary = write(".tmp-z.part", "bytes");
  platform::ScopedFileSystem use(no_space);
  auto placed = place_download(temporary, dir_, "chat.json");
  ASSERT_FALSE(placed.ok());
  EXPECT_NE(placed.error().find("No space left on device"), std::string::npos);
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_FALSE(fs::exists(dir_ / "chat.json"));
}

TEST_F(PlaceDownload, TheConfiguredDownloadFolderIsCreatedAndUsed) {
  const fs::path config = dir_ / "config";
  const fs::path target = dir_ / "Scaricati";
  fs::create_directories(config);
  std::ofstream(config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << target.string() << "\"\n";
  // download_directory takes the folder from the XDG user-dirs file through GLib, which caches it.
  // The cache is reloaded after pointing XDG_CONFIG_HOME at the scratch config. The old value is
  // restored and the cache reloaded again before the checks, so later tests see the real folders.
  const char* previous = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = previous ? previous : "";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  g_reload_user_special_dirs_cache();
  const fs::path chosen = download_directory();
  if (previous)
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
  g_reload_user_special_dirs_cache();
  EXPECT_EQ(chosen, target);
  // The configured folder did not exist before the call, so download_directory must have created
  // it.
  EXPECT_TRUE(fs::is_directory(target));
}

}  // namespace
}  // namespace ts::shell
