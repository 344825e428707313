#include "commands/bodies.h"

namespace ts::commands {

SyncResult get_managed_models_quick(CommandContext&) { return Json::array(); }
SyncResult cancel_managed_model(const std::string&) { return Json(false); }
SyncResult get_managed_runtime_status(CommandContext&) { return Json(nullptr); }
AsyncResult get_managed_models(CommandContext&) { co_return Json::array(); }
AsyncResult install_managed_model(CommandContext&, std::string) {
  co_return not_available("install_managed_model");
}
AsyncResult start_managed_runtime(CommandContext&, std::string) {
  co_return not_available("start_managed_runtime");
}
AsyncResult wait_managed_runtime_ready(CommandContext&) {
  co_return not_available("wait_managed_runtime_ready");
}
AsyncResult stop_managed_runtime(CommandContext&) { co_return not_available("stop_managed_runtime"); }

}  // namespace ts::commands
