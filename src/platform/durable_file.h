// Durable writes: a file's bytes reach the disk before any rename exposes them, so a crash or a
// power loss leaves the old content or the new one, never an empty or half-written file under the
// name. Every step goes through fs(), where tests inject failures. Also the names of the
// temporaries and backups that these writes leave behind when a process dies (see leftovers.h).
#pragma once

#include "base/result.h"
#include "platform/file_system.h"

#include <filesystem>
#include <string_view>

namespace ts::platform {

// dir / (".tmp-" + fresh UUID + suffix), e.g. suffix ".part".
std::filesystem::path temporary_path(const std::filesystem::path& dir,
                                     std::string_view suffix = "");
// dir / (".backup-" + fresh UUID + ".bak").
std::filesystem::path backup_path(const std::filesystem::path& dir);

// What a failure message starts with at each step, so each caller keeps its own texts; the
// operating system's text follows.
struct DurableWriteTexts {
  std::string_view create;
  std::string_view write;
  std::string_view sync;
  std::string_view rename;
};

// Creates `path` as a new file (failing when the name is taken, never through a link), writes
// every byte and syncs it. A file it created is removed when a later step fails. `access` says who
// may read the new file (the temporary of a replacement, and so the file that replaces the old).
Status write_new_file_durably(const std::filesystem::path& path, std::string_view bytes,
                              const DurableWriteTexts& texts = {},
                              FileAccess access = FileAccess::Shared);

// Puts `bytes` in place of `target`: written durably to `temporary` (a fresh name in the target's
// directory), renamed over the target, and the directory synced. The temporary is removed when a
// step fails. The directory sync is best effort: once the rename is done the new content stands.
Status replace_file_durably(const std::filesystem::path& temporary,
                            const std::filesystem::path& target, std::string_view bytes,
                            const DurableWriteTexts& texts = {},
                            FileAccess access = FileAccess::Shared);

// replace_file_durably through temporary_path(target's directory).
Status replace_file_durably(const std::filesystem::path& target, std::string_view bytes,
                            const DurableWriteTexts& texts = {},
                            FileAccess access = FileAccess::Shared);

}  // namespace ts::platform
