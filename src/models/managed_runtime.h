// ManagedRuntime: the shared state of the model-server process, registered once at start-up in its
// empty form and reached by every model command and by the exit path.
// (Minimal form: no process is ever started yet; the local-model work fills it in.)
#pragma once

#include "base/result.h"

#include <mutex>

namespace ts::models {

class ManagedRuntime {
 public:
  std::mutex mutex;
};

// Asks for the model server's process to be killed and returns at once.
Status request_runtime_stop(ManagedRuntime& runtime);

}  // namespace ts::models
