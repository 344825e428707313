// The space available to this user on the volume that holds a path (statvfs: f_bavail * f_frsize).
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>

namespace ts::platform {

Result<std::uint64_t> available_space(const std::filesystem::path& path);

}  // namespace ts::platform
