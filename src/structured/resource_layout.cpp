/*
 * Finds the resource directory beside the executable's bin directory, preferring share/tessary
 * over plain share.
 */
#include "structured/resource_layout.h"

#include <system_error>

namespace ts::structured {

std::filesystem::path resource_dir_for_executable(const std::filesystem::path& executable_dir) {
  auto bin = executable_dir;
  if (!bin.has_filename()) bin = bin.parent_path();  // "…/bin/"
  const auto share = bin.parent_path() / "share";
  const auto installed = share / "tessary";
  std::error_code ec;
  // A failed check (error code set) counts as not a directory, so share is returned.
  if (std::filesystem::is_directory(installed, ec)) return installed;
  return share;
}

}  // namespace ts::structured
