// The one lock of the document registry and the folder bindings: an exclusive lock over the whole
// of registry-v1/.registry.lock, taken by each operation on its own handle, so that threads of this
// process and other running instances exclude each other. Waiting has no time limit. The lock lives
// in the guard and is released when the guard is dropped (or the process ends).
#pragma once

#include "base/result.h"
#include "platform/unique_fd.h"

#include <filesystem>

namespace ts::knowledge {

class RegistryLock {
 public:
  explicit RegistryLock(platform::UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  platform::UniqueFd fd_;
};

Result<RegistryLock> acquire_registry_lock(const std::filesystem::path& cache_root);

}  // namespace ts::knowledge
