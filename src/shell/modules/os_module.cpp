/*
 * Gathers the operating-system facts once, in the constructor, into one JSON object that serves
 * both the bridge properties and the os commands; each command looks up its key in that object and
 * answers its JSON text.
 */
#include "shell/modules/os_module.h"

#include "platform/system_info.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace ts::shell {

using nlohmann::json;

namespace {

// VERSION_ID of /etc/os-release ("12" on Debian 12), else the kernel release.
std::string os_version() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("VERSION_ID=")) continue;
    // Eleven is the length of "VERSION_ID="; matching quotes are stripped, so VERSION_ID="12"
    // gives 12, and an empty value moves on to the next line or the kernel release.
    std::string v = line.substr(11);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
      v = v.substr(1, v.size() - 2);
    }
    if (!v.empty()) return v;
  }
  const auto kernel = platform::kernel_names();
  return kernel ? kernel->release : "unknown";
}

std::string arch() {
  const auto kernel = platform::kernel_names();
  if (!kernel) return "unknown";
  const std::string& m = kernel->machine;
  // amd64 and arm64 become x86_64 and aarch64; any other machine name is returned unchanged.
  if (m == "amd64") return "x86_64";
  if (m == "arm64") return "aarch64";
  return m;
}

}  // namespace

json OsModule::bcp47_locale(const char* posix) {
  if (!posix || !*posix) return nullptr;
  std::string s = posix;
  // Codeset and modifier are cut at the first '.' or '@': "de_DE.UTF-8@euro" gives "de_DE", then
  // "de-DE".
  s = s.substr(0, s.find_first_of(".@"));
  if (s.empty() || s == "C" || s == "POSIX") return nullptr;
  for (char& c : s) {
    if (c == '_') c = '-';
  }
  return s;
}

OsModule::OsModule() {
  // An empty variable counts as unset, so the next one in this order is tried.
  const char* locale = std::getenv("LC_ALL");
  if (!locale || !*locale) locale = std::getenv("LC_MESSAGES");
  if (!locale || !*locale) locale = std::getenv("LANG");
  facts_ = {{"platform", "linux"},     {"type", "linux"}, {"family", "unix"},
            {"version", os_version()}, {"arch", arch()},  {"locale", bcp47_locale(locale)},
            {"exeExtension", ""}};
}

bool OsModule::handle(std::string_view command, IpcRequest& request) {
  static constexpr std::pair<std::string_view, const char*> kCommands[] = {
      {"platform", "platform"},         {"os_type", "type"}, {"family", "family"},
      {"version", "version"},           {"arch", "arch"},    {"locale", "locale"},
      {"exe_extension", "exeExtension"}};
  for (const auto& [name, key] : kCommands) {
    if (command == name) {
      // Every key in kCommands is set by the constructor, so this lookup never meets a missing
      // key.
      request.reply.resolve(facts_[key].dump());
      return true;
    }
  }
  return false;
}

}  // namespace ts::shell
