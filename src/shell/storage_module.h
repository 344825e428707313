// Where the page's work is kept, and whether it is: the web view's own storage (the page's local
// storage, inside the profile "EBWebView" of the local data directory) and the knowledge cache.
//
// At start, before the web view exists, each place is tried with a real write. The web view deletes
// its storage file when it cannot open it for writing (on a full volume), and on a read-only one it
// shows nothing of it; so when the profile does not take writes, the web view runs this session on
// a copy of its storage in a fresh temporary folder: the page still shows what is stored, the
// stored files are not touched, and nothing of this session is kept. What was found reaches the
// page as the bridge property "storage": {"problems": [{place, path, kind, detail}],
// "storedShown"}, place "profile" or "knowledge-cache", kind "read-only", "full" or "other"
// (detail: the write's own failure); storedShown is false when not even a copy could be made, so
// the web view shows nothing of what is stored.
//
// While the page runs, the web view writes its storage some time after the page's write and keeps
// any failure to itself. "plugin:storage|stored_digest" {key} answers what the storage file on disk
// holds under `key`: the SHA-256 of the value's UTF-16 code units in the machine's order (as the
// web view stores them), or null when the key is not there; the page compares it with what it
// saved.
#pragma once

#include "base/result.h"
#include "platform/runtime.h"
#include "platform/unique_fd.h"
#include "shell/fs_module.h"
#include "shell/shell.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ts::shell {

// A place counts as writable when a small file can be written there and at least this much room
// is left: the web view needs a few tens of KiB just to open its storage, after writing its other
// files.
inline constexpr std::uint64_t kRoomNeeded = 1u << 20;

struct StorageProblem {
  std::string place;  // "profile" or "knowledge-cache"
  std::filesystem::path path;
  std::string kind;  // "read-only", "full" or "other"
  std::string detail;
};

struct WebProfile {
  // The web view's profile for this session: the real one, a temporary copy, or empty when not
  // even a copy could be made (the web view then keeps everything in memory).
  std::filesystem::path dir;
  // The temporary copy, removed at exit; empty when none was made.
  std::filesystem::path session;
  // Held while the program runs: a copy whose lock nobody holds is a leftover (the web view may
  // write into the copy after the program's exit, or the program died) and goes at the next start.
  platform::UniqueFd session_lock;
  std::vector<StorageProblem> problems;
};

// Whether `dir` takes a new file (created, written, removed) and has `room` bytes left; `create`
// makes the directory first when it is missing. Otherwise what is wrong, named `place`.
std::optional<StorageProblem> try_writing(std::string_view place, const std::filesystem::path& dir,
                                          bool create, std::uint64_t room = kRoomNeeded);

// Tries the profile and the knowledge cache (or, while the cache does not exist, the local data
// directory that would hold it; nothing is created for it) and chooses the web view's profile.
// `temporary_root` is where a session copy goes; the leftover copies of earlier sessions there are
// removed first.
WebProfile prepare_web_profile(const AppDirs& dirs, const std::filesystem::path& temporary_root,
                               std::uint64_t room = kRoomNeeded);

// Where a session copy goes: the user's runtime directory when there is one (usually in memory),
// else the temporary directory.
std::filesystem::path session_root();

// Removes the session copies under `root` that no running instance holds (see WebProfile). A copy
// without its lock file is left alone for a minute: it may be one being made.
void sweep_session_copies(const std::filesystem::path& root);

// The web view's storage file of the app's origin in a profile.
std::filesystem::path local_storage_file(const std::filesystem::path& profile);

// The digest described above, read without writing anything; nullopt when the file or the key is
// missing.
Result<std::optional<std::string>> stored_value_digest(const std::filesystem::path& file,
                                                       std::string_view key);

class StorageModule : public Module {
 public:
  // `real_profile`: the profile the web view would use when it takes writes (its storage is what
  // stored_digest reads).
  StorageModule(Runtime& runtime, WebProfile profile, std::filesystem::path real_profile);

  std::string name() const override { return "storage"; }
  bool handle(std::string_view command, IpcRequest& request) override;
  nlohmann::json bridge_properties() const override;
  void on_event(App& app, RunEvent event) override;

 private:
  Runtime& runtime_;
  WebProfile profile_;
  std::filesystem::path real_profile_;
};

}  // namespace ts::shell
