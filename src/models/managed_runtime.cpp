#include "models/managed_runtime.h"

namespace ts::models {

Status request_runtime_stop(ManagedRuntime& runtime) {
  std::lock_guard lock(runtime.mutex);
  return {};
}

}  // namespace ts::models
