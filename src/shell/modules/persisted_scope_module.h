// Keeps the folder grants of the fs module across launches in ".persisted-scope" in the roaming
// data directory: restored when the module is initialised, rewritten (atomically: temporary file,
// sync, rename) after every change. The file itself is forbidden to the page. Given a runtime, the
// write-back that follows the restore runs on its blocking pool: the grants are in force as soon as
// they are read, and the window need not wait for a disk sync to open.
// File format: {"allowed_paths": [pattern…], "forbidden_patterns": [pattern…]}, patterns as in
// shell/modules/fs_scope.h. An unreadable or undecodable file counts as empty and is overwritten.
#pragma once

#include "platform/runtime.h"
#include "shell/modules/fs_scope.h"
#include "shell/shell.h"

#include <filesystem>
#include <mutex>

namespace ts::shell {

inline constexpr const char* kPersistedScopeFile = ".persisted-scope";

class PersistedScopeModule : public Module {
 public:
  explicit PersistedScopeModule(const std::filesystem::path& roaming_dir,
                                Runtime* runtime = nullptr);

  std::string name() const override { return "persisted-scope"; }
  Status init(App& app) override;
  bool handle(std::string_view, IpcRequest&) override { return false; }

  // Restores the file's grants into `grants` and writes the result back (exposed for tests).
  void restore(GrantList& grants);
  Status save(const GrantList& grants);

 private:
  void read_into(GrantList& grants) const;
  void write_back(const GrantList& grants);

  std::filesystem::path file_;
  Runtime* runtime_;
  std::mutex write_mutex_;
};

// Replaces `file` with `content`: a temporary in the same directory, fsync, rename, fsync of the
// directory. The directory is created (mode 0700) when missing.
Status replace_file_atomically(const std::filesystem::path& file, std::string_view content);

}  // namespace ts::shell
