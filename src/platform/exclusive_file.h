// A file that one writer at a time may rewrite, between threads and between program instances: it
// is opened (created when missing) without truncation, locked with a non-blocking open-file-
// description lock, and only then emptied. A second writer fails at once and leaves the first one's
// content alone. The lock lasts as long as the descriptor.
#pragma once

#include "base/result.h"
#include "platform/unique_fd.h"

#include <filesystem>

namespace ts::platform {

struct LockedRewrite {
  UniqueFd fd;        // valid on success
  bool busy = false;  // another writer holds the file; nothing was changed
};

// Failure texts are the system's; `busy` is reported as a success with `busy` set.
Result<LockedRewrite> open_for_exclusive_rewrite(const std::filesystem::path& path);

}  // namespace ts::platform
