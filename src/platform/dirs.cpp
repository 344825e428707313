#include "platform/dirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace ts::platform {
namespace {

std::filesystem::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

// An XDG base directory: the variable when it holds an absolute path (relative values are invalid
// under the XDG rules and are ignored), else the default below $HOME.
std::filesystem::path xdg_dir(const char* variable, const char* fallback) {
  if (const char* v = std::getenv(variable); v && v[0] == '/') return v;
  return home_dir() / fallback;
}

}  // namespace

std::filesystem::path local_data_dir() {
  return xdg_dir("XDG_DATA_HOME", ".local/share") / kAppIdentifier;
}
std::filesystem::path roaming_data_dir() {
  return xdg_dir("XDG_CONFIG_HOME", ".config") / kAppIdentifier;
}
std::filesystem::path cache_dir() {
  return xdg_dir("XDG_CACHE_HOME", ".cache") / kAppIdentifier;
}

void keep_private(const std::filesystem::path& dir) {
  (void)::chmod(dir.c_str(), 0700);
}

}  // namespace ts::platform
