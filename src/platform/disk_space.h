// The space available to this user on the volume that holds a path (statvfs: f_bavail * f_frsize),
// and whether that volume takes writes at all.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>

namespace ts::platform {

Result<std::uint64_t> available_space(const std::filesystem::path& path);

// Of the volume that holds `path`, or that would hold it once made.
struct VolumeState {
  std::uint64_t available = 0;  // bytes this user may still write
  bool read_only = false;       // mounted read-only
};
Result<VolumeState> volume_state(const std::filesystem::path& path);

// Why writing under a path failed, as far as its volume tells: read-only, out of space (less than
// `needed` bytes left), or neither (then the write's own failure is the cause).
enum class WriteProblem { ReadOnly, Full, Other };
WriteProblem write_problem(const VolumeState& volume, std::uint64_t needed);

}  // namespace ts::platform
