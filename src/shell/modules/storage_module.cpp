#include "shell/modules/storage_module.h"

#include "base/sha256.h"
#include "platform/disk_space.h"
#include "platform/durable_file.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"

#include <glib.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <system_error>

namespace ts::shell {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The longest key the page stores under; anything longer is not one of its keys.
constexpr std::size_t kMaxKeyLength = 256;
// What the try writes: enough to need a block of the volume.
constexpr std::size_t kProbeBytes = 4096;

StorageProblem problem_at(std::string_view place, const fs::path& dir, std::uint64_t room,
                          std::string detail) {
  auto volume = platform::volume_state(dir);
  const auto problem =
      volume ? platform::write_problem(*volume, room) : platform::WriteProblem::Other;
  const char* kind = problem == platform::WriteProblem::ReadOnly ? "read-only"
                     : problem == platform::WriteProblem::Full   ? "full"
                                                                 : "other";
  return {std::string(place), dir, kind, std::move(detail)};
}

// The web view's storage files of a profile (not the shared-memory index, which it rebuilds)
// copied into `to`; all of them or none.
bool copy_storage(const fs::path& profile, const fs::path& to) {
  const fs::path from = profile / "localstorage";
  std::error_code ec;
  if (!fs::is_directory(from, ec)) return true;
  const fs::path into = to / "localstorage";
  if (!fs::create_directories(into, ec) && ec) return false;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.ends_with("-shm") || !it->is_regular_file(ec)) continue;
    if (!fs::copy_file(it->path(), into / name, ec)) break;
  }
  if (!ec) return true;
  std::fprintf(stderr, "web storage not copied for the session: %s\n", ec.message().c_str());
  fs::remove_all(into, ec);
  return false;
}

constexpr std::string_view kSessionPrefix = "tessary-session-";
constexpr const char* kSessionLock = ".lock";
constexpr auto kSessionGrace = std::chrono::minutes(1);

// A fresh private folder under `root` for the session's copy, and the lock that marks it in use;
// an empty path when none can be made.
fs::path make_session_dir(const fs::path& root, platform::UniqueFd& lock) {
  std::string pattern = (root / (std::string(kSessionPrefix) + "XXXXXX")).string();
  if (!g_mkdtemp_full(pattern.data(), 0700)) return {};
  auto opened = platform::open_lock_file(fs::path(pattern) / kSessionLock);
  auto held = opened.fd.valid() ? platform::try_lock_whole_file_exclusive(opened.fd.get())
                                : Result<bool>(false);
  if (!held || !*held) {
    std::error_code ec;
    fs::remove_all(pattern, ec);
    return {};
  }
  lock = std::move(opened.fd);
  return pattern;
}

}  // namespace

std::optional<StorageProblem> try_writing(std::string_view place, const fs::path& dir, bool create,
                                          std::uint64_t room) {
  auto& files = platform::fs();
  if (create) {
    if (auto made = files.create_directories(dir); !made)
      return problem_at(place, dir, room, made.error());
  }
  const fs::path probe = platform::temporary_path(dir, ".probe");
  auto file = files.create_new_file(probe, platform::FileAccess::Shared);
  if (!file) return problem_at(place, dir, room, file.error());
  auto written = files.write_all(file->get(), std::string(kProbeBytes, '\0'));
  file->reset();
  (void)files.remove_file(probe);
  if (!written) return problem_at(place, dir, room, written.error());
  // Writable, but with too little room left the web view would fail as on a full volume.
  if (auto volume = platform::volume_state(dir); volume && volume->available < room)
    return StorageProblem{std::string(place), dir, "full",
                          "only " + std::to_string(volume->available) + " bytes free"};
  return std::nullopt;
}

void sweep_session_copies(const fs::path& root) {
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->path().filename().string().starts_with(kSessionPrefix) ||
        !it->is_directory(entry_ec) || it->is_symlink(entry_ec))
      continue;
    const fs::path dir = it->path();
    const fs::path lock = dir / kSessionLock;
    if (!fs::exists(lock, entry_ec)) {
      const auto written = fs::last_write_time(dir, entry_ec);
      if (entry_ec || fs::file_time_type::clock::now() - written < kSessionGrace) continue;
    } else {
      auto opened = platform::open_lock_file(lock);
      if (!opened.fd.valid()) continue;
      auto free = platform::try_lock_whole_file_exclusive(opened.fd.get());
      if (!free || !*free) continue;
    }
    fs::remove_all(dir, entry_ec);
  }
}

WebProfile prepare_web_profile(const AppDirs& dirs, const fs::path& temporary_root,
                               std::uint64_t room) {
  sweep_session_copies(temporary_root);
  WebProfile out;
  const fs::path profile = dirs.web_profile();
  auto profile_problem = try_writing("profile", profile, /*create=*/true, room);
  // The cache is made by the first command that needs it; until then its place is the data
  // directory's.
  std::error_code ec;
  const fs::path cache = dirs.local_data / "knowledge-cache";
  const fs::path cache_probe = fs::is_directory(cache, ec) ? cache : dirs.local_data;
  std::optional<StorageProblem> cache_problem;
  if (fs::is_directory(cache_probe, ec)) {
    cache_problem = try_writing("knowledge-cache", cache_probe, /*create=*/false, room);
    if (cache_problem) cache_problem->path = cache;
  }
  if (!profile_problem) {
    out.dir = profile;
  } else {
    out.session = make_session_dir(temporary_root, out.session_lock);
    if (!out.session.empty() && !copy_storage(profile, out.session)) {
      // An empty copy would show an empty window; memory alone says the same more honestly.
      fs::remove_all(out.session, ec);
      out.session.clear();
      out.session_lock.reset();
    }
    out.dir = out.session;
    out.problems.push_back(std::move(*profile_problem));
  }
  if (cache_problem) out.problems.push_back(std::move(*cache_problem));
  return out;
}

fs::path session_root() {
  std::error_code ec;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (runtime && fs::path(runtime).is_absolute() && fs::is_directory(runtime, ec)) return runtime;
  return g_get_tmp_dir();
}

fs::path local_storage_file(const fs::path& profile) {
  // Named by the web view after the origin: scheme, host and port (0: the scheme's own).
  return profile / "localstorage" / (std::string(kScheme) + "_localhost_0.localstorage");
}

Result<std::optional<std::string>> stored_value_digest(const fs::path& file, std::string_view key) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::optional<std::string>();
  sqlite3* db = nullptr;
  const int opened =
      sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  auto close = [&db] { sqlite3_close_v2(db); };
  if (opened != SQLITE_OK) {
    std::string why = db ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
    close();
    return fail("Archivio locale non leggibile: " + why);
  }
  // The web view writes in short transactions; a reader waits for none of them, but a checkpoint
  // may hold it back a moment.
  sqlite3_busy_timeout(db, 2000);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT value FROM ItemTable WHERE key = ?1", -1, &statement,
                         nullptr) != SQLITE_OK) {
    std::string why = sqlite3_errmsg(db);
    close();
    return fail("Archivio locale non leggibile: " + why);
  }
  sqlite3_bind_text(statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  Result<std::optional<std::string>> out = std::optional<std::string>();
  const int step = sqlite3_step(statement);
  if (step == SQLITE_ROW) {
    const void* bytes = sqlite3_column_blob(statement, 0);
    const int size = sqlite3_column_bytes(statement, 0);
    out = std::optional<std::string>(sha256_hex(
        std::string_view(static_cast<const char*>(bytes), static_cast<std::size_t>(size))));
  } else if (step != SQLITE_DONE) {
    out = fail("Archivio locale non leggibile: " + std::string(sqlite3_errmsg(db)));
  }
  sqlite3_finalize(statement);
  close();
  return out;
}

StorageModule::StorageModule(Runtime& runtime, WebProfile profile, fs::path real_profile)
    : runtime_(runtime), profile_(std::move(profile)), real_profile_(std::move(real_profile)) {}

bool StorageModule::handle(std::string_view command, IpcRequest& request) {
  if (command != "stored_digest") return false;
  auto key = request.args.find("key");
  if (key == request.args.end() || !key->is_string() || key->get<std::string>().empty() ||
      key->get<std::string>().size() > kMaxKeyLength) {
    request.reply.reject(
        "invalid args `key` for command `stored_digest`: expected a key of the page's storage");
    return true;
  }
  runtime_.post_blocking([file = local_storage_file(real_profile_), key = key->get<std::string>(),
                          reply = std::move(request.reply)]() mutable {
    auto digest = stored_value_digest(file, key);
    if (!digest) return reply.reject(digest.error());
    reply.resolve(*digest ? json(**digest).dump() : "null");
  });
  return true;
}

json StorageModule::bridge_properties() const {
  json problems = json::array();
  for (const auto& p : profile_.problems) {
    problems.push_back(
        {{"place", p.place}, {"path", p.path.string()}, {"kind", p.kind}, {"detail", p.detail}});
  }
  // Without a session copy (the profile unusable and no copy made) nothing stored is on screen.
  const bool stored_shown = profile_.problems.empty() || profile_.problems[0].place != "profile" ||
                            !profile_.session.empty();
  return {{"storage", {{"problems", problems}, {"storedShown", stored_shown}}}};
}

void StorageModule::on_event(App&, RunEvent event) {
  if (event != RunEvent::Exit || profile_.session.empty()) return;
  std::error_code ec;
  fs::remove_all(profile_.session, ec);
}

}  // namespace ts::shell
