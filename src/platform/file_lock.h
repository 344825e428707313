// Exclusive whole-file locks that hold between threads of one process and between processes: an
// open-file-description lock (F_OFD_SETLKW) belongs to the open handle, so every handle excludes
// every other, and it is released when the handle is closed, also when the process dies.
#pragma once

#include "base/result.h"
#include "platform/unique_fd.h"

#include <filesystem>

namespace ts::platform {

// A lock file opened for reading and writing, created when missing: never truncated, never
// followed through a link, and a FIFO planted under the name cannot block the open.
struct LockFileOpen {
  UniqueFd fd;           // valid on success
  int error_number = 0;  // the open's errno otherwise (ELOOP: a link stands under the name)
};
LockFileOpen open_lock_file(const std::filesystem::path& path);
// The same lock file opened for reading only, never created: where the file system takes no
// writes, a reader can still exclude writers with a shared lock.
LockFileOpen open_lock_file_read_only(const std::filesystem::path& path);

// Waits, without a time limit, for an exclusive lock over the whole of `fd`'s file.
Status lock_whole_file_exclusive(int fd);
// Waits, without a time limit, for a shared lock over the whole of `fd`'s file: it excludes
// exclusive locks only.
Status lock_whole_file_shared(int fd);
// Takes an exclusive lock over the whole of `fd`'s file without waiting: false when another handle
// holds a lock on it.
Result<bool> try_lock_whole_file_exclusive(int fd);

}  // namespace ts::platform
