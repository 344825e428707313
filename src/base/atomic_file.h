// Whole-file replacement that survives a crash or a power loss: the new bytes go to a temporary in
// the same directory (".tmp-" + fresh UUID), which is written, synced, renamed over the target, and
// the directory is synced. Also the names of temporaries and backups used by the registries.
// Failure texts are the operating system's, prefixed by the step that failed; callers add context.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace ts {

// dir / (".tmp-" + uuid + suffix), e.g. suffix ".part".
std::filesystem::path temporary_path(const std::filesystem::path& dir, std::string_view suffix = "");
// dir / (".backup-" + uuid + ".bak").
std::filesystem::path backup_path(const std::filesystem::path& dir);

// Creates `path` as a new file (it must not exist; links are not followed), writes every byte and
// syncs the file to disk. On failure the partial file is removed.
Status write_new_file_synced(const std::filesystem::path& path, std::string_view bytes);

// Flushes a directory's entries (after a rename into it) to disk.
Status sync_directory(const std::filesystem::path& dir);

// Puts `bytes` in place of `path` atomically (temporary, sync, rename, directory sync). A leftover
// temporary is removed on failure.
Status atomic_replace_file(const std::filesystem::path& path, std::string_view bytes);

// "No such file or directory" and the like, for errno values.
std::string os_error_text(int error_number);

}  // namespace ts
