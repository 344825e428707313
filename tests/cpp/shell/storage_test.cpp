// Where the page's work is kept: the write tried at start on each place, the session copy that
// keeps the web view away from a profile it would damage, and the reading of what its storage file
// holds. Full and read-only volumes are real ones (a tmpfs in a mount namespace of the test's own).
#include "shell/storage_module.h"

#include "base/sha256.h"
#include "platform/file_system.h"
#include "support/private_mounts.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ts::shell {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_bytes(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The page's text as the web view stores it: UTF-16 code units in the machine's order.
std::string units(const std::u16string& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

// A storage file laid out as the web view lays it out, in write-ahead-log mode, left open by
// `keep_open` as the web view keeps it while the page runs.
sqlite3* make_storage_file(const fs::path& file,
                           const std::vector<std::pair<std::string, std::string>>& items) {
  fs::create_directories(file.parent_path());
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(
      db,
      "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB NOT NULL ON "
      "CONFLICT FAIL)",
      nullptr, nullptr, nullptr);
  for (const auto& [key, value] : items) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO ItemTable VALUES (?1, ?2)", -1, &s, nullptr);
    sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
  }
  return db;
}

TEST(StoredDigest, AnswersWhatTheFileHoldsUnderAKeyAndNothingElse) {
  testing::ScratchDir scratch{"ts-storage"};
  const fs::path file = local_storage_file(scratch / "EBWebView");
  EXPECT_EQ(file, scratch / "EBWebView/localstorage/tessary_localhost_0.localstorage");
  // No file yet: nothing is kept.
  auto none = stored_value_digest(file, "tessary-chat-conversations-v1");
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());

  const std::string conversations = units(u"[{\"title\":\"Perché “penali”? 📄\"}]");
  // Open while read, as the web view holds it: the committed value is what counts.
  sqlite3* writer = make_storage_file(file, {{"tessary-chat-conversations-v1", conversations},
                                             {"tessary-chat-theme", units(u"dark")}});
  auto digest = stored_value_digest(file, "tessary-chat-conversations-v1");
  ASSERT_TRUE(digest.ok()) << digest.error();
  EXPECT_EQ(digest->value_or(""), sha256_hex(conversations));
  auto missing = stored_value_digest(file, "tessary-chat-knowledge-v1");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  sqlite3_close(writer);

  write_bytes(file, "not a database, only text in its place");
  fs::remove(fs::path(file.string() + "-wal"));
  fs::remove(fs::path(file.string() + "-shm"));
  auto broken = stored_value_digest(file, "tessary-chat-conversations-v1");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().rfind("Archivio locale non leggibile: ", 0), 0u) << broken.error();
}

TEST(TryWriting, AFailedWriteNamesThePlaceAndLeavesNothingBehind) {
  testing::ScratchDir scratch{"ts-storage"};
  const fs::path dir = scratch / "data" / "EBWebView";
  EXPECT_FALSE(try_writing("profile", dir, /*create=*/true, 4096).has_value());
  EXPECT_TRUE(fs::is_empty(dir));

  struct BrokenDisk : platform::FileSystem {
    Status write_all(int, std::string_view) override {
      return fail("Input/output error (os error 5)");
    }
  } broken;
  platform::ScopedFileSystem use(broken);
  auto problem = try_writing("knowledge-cache", dir, /*create=*/false, 4096);
  ASSERT_TRUE(problem.has_value());
  EXPECT_EQ(problem->place, "knowledge-cache");
  EXPECT_EQ(problem->path, dir);
  // The volume has room and takes writes: the write's own failure is the cause.
  EXPECT_EQ(problem->kind, "other");
  EXPECT_EQ(problem->detail, "Input/output error (os error 5)");
  EXPECT_TRUE(fs::is_empty(dir));
}

// What the web view would find in a profile that has been used: its storage file with a log beside
// it, the shared-memory index, and its other folders.
void lay_out_profile(const fs::path& profile) {
  write_bytes(profile / "localstorage/tessary_localhost_0.localstorage", std::string(8192, 'd'));
  write_bytes(profile / "localstorage/tessary_localhost_0.localstorage-wal",
              std::string(4096, 'w'));
  write_bytes(profile / "localstorage/tessary_localhost_0.localstorage-shm",
              std::string(32768, 's'));
  write_bytes(profile / "storage/salt", "12345678");
}

TEST(PrepareWebProfile, AProfileThatTakesWritesIsUsedAsItIs) {
  testing::ScratchDir scratch{"ts-storage"};
  const AppDirs dirs{scratch / "data/app.tessary.local", scratch / "config", scratch / "cache"};
  lay_out_profile(dirs.web_profile());
  const WebProfile profile = prepare_web_profile(dirs, scratch / "tmp", 4096);
  EXPECT_EQ(profile.dir, dirs.web_profile());
  EXPECT_TRUE(profile.session.empty());
  EXPECT_TRUE(profile.problems.empty());
  // The cache is not made by the try.
  EXPECT_FALSE(fs::exists(dirs.local_data / "knowledge-cache"));
}

TEST(PrepareWebProfile,
     AFullOrReadOnlyDataDirectoryGetsASessionCopyAndTheStoredFilesStayAsTheyWere) {
  for (const char* kind : {"full", "read-only"}) {
    SCOPED_TRACE(kind);
    testing::ScratchDir scratch{"ts-storage"};
    const fs::path volume = scratch / "data";
    const AppDirs dirs{volume / "app.tessary.local", scratch / "config", scratch / "cache"};
    const fs::path sessions = scratch / "sessions";
    fs::create_directories(sessions);
    auto failure = ts::testing::in_private_mounts([&]() -> std::string {
      if (auto m = ts::testing::mount_tmpfs(volume, 2 << 20); !m.empty()) return m;
      lay_out_profile(dirs.web_profile());
      fs::create_directories(dirs.local_data / "knowledge-cache");
      const std::string stored =
          read_bytes(dirs.web_profile() / "localstorage/tessary_localhost_0.localstorage");
      const std::string log =
          read_bytes(dirs.web_profile() / "localstorage/tessary_localhost_0.localstorage-wal");
      auto m = std::string(kind) == "full" ? ts::testing::fill_volume(volume)
                                           : ts::testing::remount_read_only(volume);
      if (!m.empty()) return m;

      const WebProfile profile = prepare_web_profile(dirs, sessions, 64 * 1024);
      std::string found;
      if (profile.problems.size() != 2)
        return "problems: " + std::to_string(profile.problems.size());
      for (const auto& p : profile.problems)
        found += p.place + ":" + p.kind + ":" + p.path.string() + "\n";
      const std::string expected = "profile:" + std::string(kind) + ":" +
                                   dirs.web_profile().string() + "\nknowledge-cache:" + kind + ":" +
                                   (dirs.local_data / "knowledge-cache").string() + "\n";
      if (found != expected) return "found " + found + "expected " + expected;
      if (profile.session.empty() || profile.dir != profile.session ||
          profile.session.parent_path() != sessions)
        return "no session copy under " + sessions.string() + ": " + profile.dir.string();
      const fs::path copy = profile.session / "localstorage";
      if (read_bytes(copy / "tessary_localhost_0.localstorage") != stored ||
          read_bytes(copy / "tessary_localhost_0.localstorage-wal") != log)
        return "the copy differs from the stored files";
      if (fs::exists(copy / "tessary_localhost_0.localstorage-shm"))
        return "the shared-memory index was copied";
      // Nothing of the stored profile was touched.
      if (read_bytes(dirs.web_profile() / "localstorage/tessary_localhost_0.localstorage") !=
              stored ||
          read_bytes(dirs.web_profile() / "localstorage/tessary_localhost_0.localstorage-wal") !=
              log)
        return "the stored files changed";
      // No room for a copy either: the web view keeps the session in memory, still away from the
      // stored files.
      const WebProfile in_memory = prepare_web_profile(dirs, volume, 64 * 1024);
      if (!in_memory.dir.empty() || !in_memory.session.empty() || in_memory.problems.size() != 2)
        return "without room for a copy: " + in_memory.dir.string();
      return {};
    });
    ASSERT_TRUE(failure) << "no private mount namespace here: the test cannot run";
    EXPECT_EQ(*failure, "");
  }
}

// A volume that still takes a small file but has too little room for the web view counts as full.
TEST(TryWriting, TooLittleRoomLeftIsAFullVolume) {
  testing::ScratchDir scratch{"ts-storage"};
  const fs::path volume = scratch / "small";
  auto failure = ts::testing::in_private_mounts([&]() -> std::string {
    if (auto m = ts::testing::mount_tmpfs(volume, 2 << 20); !m.empty()) return m;
    write_bytes(volume / "big", std::string(1536 * 1024, 'x'));
    auto tight = try_writing("profile", volume / "EBWebView", /*create=*/true, 1 << 20);
    if (!tight || tight->kind != "full" || tight->detail.find("bytes free") == std::string::npos)
      return "not full: " + (tight ? tight->kind + " " + tight->detail : std::string("no problem"));
    if (auto roomy = try_writing("profile", volume / "EBWebView", true, 64 * 1024))
      return "64 KiB should fit: " + roomy->detail;
    return {};
  });
  ASSERT_TRUE(failure) << "no private mount namespace here: the test cannot run";
  EXPECT_EQ(*failure, "");
}

// The web view may write into a session copy after the program has ended, and a program that dies
// leaves its copy: the next start removes what no running instance holds.
TEST(SweepSessionCopies, RemovesOnlyWhatNoRunningInstanceHolds) {
  testing::ScratchDir scratch{"ts-storage"};
  const fs::path root = scratch / "run";
  fs::create_directories(root);
  // A profile that takes no writes (here by a fault of the file-system seam) gets a copy it holds.
  struct NoWrites : platform::FileSystem {
    Result<platform::UniqueFd> create_new_file(const fs::path&, platform::FileAccess) override {
      return fail("Read-only file system (os error 30)");
    }
  } no_writes;
  WebProfile running = [&] {
    platform::ScopedFileSystem use(no_writes);
    const AppDirs dirs{scratch / "data/app.tessary.local", scratch / "config", scratch / "cache"};
    return prepare_web_profile(dirs, root, 4096);
  }();
  ASSERT_FALSE(running.session.empty());
  write_bytes(root / "tessary-session-ended/.lock", "");
  write_bytes(root / "tessary-session-ended/storage/x/x/origin", "o");
  write_bytes(root / "tessary-session-old-without-lock/storage/x/x/origin", "o");
  fs::last_write_time(root / "tessary-session-old-without-lock",
                      fs::file_time_type::clock::now() - std::chrono::hours(1));
  fs::create_directories(root / "tessary-session-being-made");
  write_bytes(root / "somebody-else/file", "kept");

  sweep_session_copies(root);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(root)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected{"somebody-else", "tessary-session-being-made",
                                    running.session.filename().string()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);

  // Once its program has ended, its copy goes too.
  running.session_lock.reset();
  sweep_session_copies(root);
  EXPECT_FALSE(fs::exists(running.session));
}

TEST(PrepareWebProfile, AReadOnlyKnowledgeCacheAloneLeavesTheProfileInUse) {
  testing::ScratchDir scratch{"ts-storage"};
  const AppDirs dirs{scratch / "data/app.tessary.local", scratch / "config", scratch / "cache"};
  const fs::path cache = dirs.local_data / "knowledge-cache";
  fs::create_directories(cache);
  auto failure = ts::testing::in_private_mounts([&]() -> std::string {
    if (auto m = ts::testing::bind_read_only(cache); !m.empty()) return m;
    const WebProfile profile = prepare_web_profile(dirs, scratch / "sessions", 4096);
    if (profile.dir != dirs.web_profile() || !profile.session.empty())
      return "the profile was not used: " + profile.dir.string();
    if (profile.problems.size() != 1) return "problems: " + std::to_string(profile.problems.size());
    const auto& p = profile.problems[0];
    if (p.place != "knowledge-cache" || p.kind != "read-only" || p.path != cache)
      return p.place + ":" + p.kind + ":" + p.path.string();
    return {};
  });
  ASSERT_TRUE(failure) << "no private mount namespace here: the test cannot run";
  EXPECT_EQ(*failure, "");
}

// The page shows the problems it is given; whether what is stored is on screen decides what it
// may promise.
TEST(StorageModule, TellsThePageWhatWasFoundAndWhetherWhatIsStoredIsShown) {
  Runtime runtime(1, 1);
  const StorageProblem full{"profile", "/d/app.tessary.local/EBWebView", "full",
                            "No space left on device (os error 28)"};
  const StorageProblem cache{"knowledge-cache", "/d/app.tessary.local/knowledge-cache", "read-only",
                             ""};
  struct Case {
    const char* dir;
    const char* session;
    std::vector<StorageProblem> problems;
    const char* json;
  } cases[] = {
      {"/d/app.tessary.local/EBWebView",
       "",
       {},
       R"j({"storage":{"problems":[],"storedShown":true}})j"},
      {"/run/user/0/tessary-session-1",
       "/run/user/0/tessary-session-1",
       {full},
       R"j({"storage":{"problems":[{"detail":"No space left on device (os error 28)","kind":"full",)j"
       R"j("path":"/d/app.tessary.local/EBWebView","place":"profile"}],"storedShown":true}})j"},
      {"",
       "",
       {full},
       R"j({"storage":{"problems":[{"detail":"No space left on device (os error 28)","kind":"full",)j"
       R"j("path":"/d/app.tessary.local/EBWebView","place":"profile"}],"storedShown":false}})j"},
      {"/d/app.tessary.local/EBWebView",
       "",
       {cache},
       R"j({"storage":{"problems":[{"detail":"","kind":"read-only",)j"
       R"j("path":"/d/app.tessary.local/knowledge-cache","place":"knowledge-cache"}],)j"
       R"j("storedShown":true}})j"},
  };
  for (const auto& c : cases) {
    WebProfile profile;
    profile.dir = c.dir;
    profile.session = c.session;
    profile.problems = c.problems;
    StorageModule module(runtime, std::move(profile), "/d/app.tessary.local/EBWebView");
    EXPECT_EQ(module.bridge_properties().dump(), c.json);
  }
}

}  // namespace
}  // namespace ts::shell
