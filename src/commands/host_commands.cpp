/*
 * Bodies of the three commands that need only the platform: opening the feedback page, opening a
 * link from the page once checked_web_link accepts it, and reporting memory and CPU figures as a
 * diagnostics record.
 */
#include "base/url.h"
#include "commands/bodies.h"
#include "platform/open_url.h"
#include "platform/system_info.h"

namespace ts::commands {

SyncResult open_feedback_page(CommandContext&) {
  auto opened = platform::open_url("https://" TESSARY_FEEDBACK_HOST "/feedback");
  if (!opened) return opened.pass_on();
  return Json(nullptr);
}

SyncResult open_external_link(CommandContext&, const std::string& url) {
  // A link refused by checked_web_link is returned as a failure before anything is opened.
  auto link = checked_web_link(url);
  if (!link) return link.pass_on();
  auto opened = platform::open_url(*link);
  if (!opened) return opened.pass_on();
  return Json(nullptr);
}

SyncResult get_system_diagnostics() {
  auto info = platform::read_system_info();
  Json out = Json::object();
  out["totalMemory"] = info.total_memory;
  out["availableMemory"] = info.available_memory;
  // An unknown CPU model is sent as null, so the key is always present.
  out["cpuModel"] = info.cpu_model ? Json(*info.cpu_model) : Json(nullptr);
  out["cpuCount"] = info.cpu_count;
  return out;
}

}  // namespace ts::commands
