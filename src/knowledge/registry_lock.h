// The one lock of the document registry and the folder bindings: an exclusive lock over the whole
// of registry-v1/.registry.lock, taken by each operation on its own handle, so that threads of this
// process and other running instances exclude each other. Waiting has no time limit. The lock lives
// in the guard and is released when the guard is dropped (or the process ends).
//
// A cache that takes no writes (a read-only volume, a lock file this user may not write) still
// serves readers: they hold a shared lock, which excludes writers elsewhere, or none when the
// registry was never made (then nothing is registered). Such a guard refuses writing.
#pragma once

#include "base/result.h"
#include "platform/unique_fd.h"

#include <filesystem>
#include <string>

namespace ts::knowledge {

class RegistryLock {
 public:
  explicit RegistryLock(platform::UniqueFd fd) : fd_(std::move(fd)) {}
  // A guard for reading only; `why` is the cause the cache takes no writes.
  static RegistryLock reading_only(platform::UniqueFd fd, std::string why) {
    RegistryLock lock(std::move(fd));
    lock.read_only_why_ = std::move(why);
    return lock;
  }

  // Fails, with the cause, when this guard may only read.
  Status check_writable() const {
    if (read_only_why_.empty()) return {};
    return fail("Cache Knowledge non scrivibile: " + read_only_why_);
  }

 private:
  platform::UniqueFd fd_;
  std::string read_only_why_;
};

Result<RegistryLock> acquire_registry_lock(const std::filesystem::path& cache_root);

}  // namespace ts::knowledge
