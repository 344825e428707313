#include "commands/dispatch.h"

namespace ts::commands {

bool dispatch_command(IpcRequest&, CommandContext&) { return false; }

}  // namespace ts::commands
