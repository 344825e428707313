// dispatch_command: the one handler of every IPC request of the page.
#pragma once

#include "base/ipc.h"
#include "commands/command_context.h"

namespace ts::commands {

// Returns false, leaving `request` untouched, when the name is none of the application's commands
// (the shell then refuses it with "Command <name> not found"). Returns true when the request's
// reply has been sent or now belongs to a task that will send it.
bool dispatch_command(IpcRequest& request, CommandContext& ctx);

}  // namespace ts::commands
