#include "shell/app_host.h"

#include "shell/shell.h"

#include <system_error>

namespace ts::shell {

AppHost::AppHost(FsModule& fs, AppDirs dirs) : fs_(fs), dirs_(std::move(dirs)) {}

bool AppHost::is_path_allowed_by_grants(const std::string& path) const {
  return fs_.scope().allowed_by_grants(path);
}

void AppHost::emit_event(const std::string& event, const std::string& json_payload) {
  if (app_) app_->emit(event, json_payload);
}

std::filesystem::path AppHost::executable_dir() const {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path(ec) : exe.parent_path();
}

// The resource directory of an installed tree is <prefix>/share/tessary beside <prefix>/bin; the
// build tree mirrors it as out/share.
std::filesystem::path AppHost::resource_dir() const {
  auto bin = executable_dir();
  std::error_code ec;
  if (auto installed = bin.parent_path() / "share" / "tessary";
      std::filesystem::is_directory(installed, ec)) {
    return installed;
  }
  return bin.parent_path() / "share";
}

}  // namespace ts::shell
