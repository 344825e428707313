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
  auto parsed = parse_url(url);
  if (!parsed) return fail("URL non valido");
  // Only a plain web address goes to the browser: no other scheme, no credentials in the authority.
  if ((parsed->scheme != "https" && parsed->scheme != "http") || !parsed->host ||
      parsed->host->empty() || !parsed->username.empty() || !parsed->password.empty()) {
    return fail("Sono consentiti solo link web HTTP/HTTPS senza credenziali");
  }
  auto opened = platform::open_url(parsed->serialization);
  if (!opened) return opened.pass_on();
  return Json(nullptr);
}

SyncResult get_system_diagnostics() {
  auto info = platform::read_system_info();
  Json out = Json::object();
  out["totalMemory"] = info.total_memory;
  out["availableMemory"] = info.available_memory;
  out["cpuModel"] = info.cpu_model ? Json(*info.cpu_model) : Json(nullptr);
  out["cpuCount"] = info.cpu_count;
  return out;
}

}  // namespace ts::commands
