#include "commands/bodies.h"

namespace ts::commands {

SyncResult open_feedback_page(CommandContext&) { return not_available("open_feedback_page"); }
SyncResult open_external_link(CommandContext&, const std::string&) {
  return not_available("open_external_link");
}
SyncResult get_system_diagnostics() { return Json(nullptr); }

}  // namespace ts::commands
