// What every command body can reach: the shell's services, the shared runtime and the one
// ManagedRuntime of the process. Built once by the application and handed to dispatch_command.
#pragma once

#include "base/host.h"
#include "models/managed_runtime.h"
#include "platform/runtime.h"

namespace ts {

struct CommandContext {
  Host& host;
  Runtime& runtime;
  models::ManagedRuntime& managed_runtime;
};

}  // namespace ts
