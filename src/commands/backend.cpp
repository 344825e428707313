/*
 * Builds the run's single command context around the ManagedRuntime it owns, forwards each page
 * request to dispatch_command and, at exit, asks that runtime to stop.
 */
#include "commands/backend.h"

#include "commands/dispatch.h"

#include <cstdio>

namespace ts::commands {

// managed_ is declared before context_, so it already exists when context_ binds its reference to
// it.
Backend::Backend(Host& host, Runtime& runtime, ModelSettings model_settings)
    : context_{host, runtime, managed_, std::move(model_settings)} {}

bool Backend::dispatch(IpcRequest& request) {
  return dispatch_command(request, context_);
}

void Backend::shutdown() {
  auto stopped = models::request_runtime_stop(managed_);
  if (!stopped) std::fprintf(stderr, "Errore arresto llama-server: %s\n", stopped.error().c_str());
}

}  // namespace ts::commands
