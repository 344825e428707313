// The back end as the program sees it: the one command context of a run, with the one
// ManagedRuntime of the process in it, the handler of every IPC request of the page, and the stop
// of the model server when the program ends. The program reaches the model runtime only through
// this.
#pragma once

#include "base/host.h"
#include "base/ipc.h"
#include "commands/command_context.h"
#include "models/model_settings.h"
#include "platform/runtime.h"

namespace ts::commands {

using ModelSettings = models::ModelSettings;

class Backend {
 public:
  Backend(Host& host, Runtime& runtime, ModelSettings model_settings);
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // dispatch_command over this run's context.
  bool dispatch(IpcRequest& request);

  // At the program's final exit: asks the model server to stop and returns at once; a refusal is
  // only written to standard error ("Errore arresto llama-server: <reason>").
  void shutdown();

 private:
  models::ManagedRuntime managed_;
  CommandContext context_;
};

}  // namespace ts::commands
