/*
 * Reads a path's volume through statvfs, climbing to the nearest existing ancestor when the path
 * is not there yet. available_space is that state's byte count alone.
 */
#include "platform/disk_space.h"

#include "base/os_error.h"

#include <sys/statvfs.h>
#include <cerrno>

namespace ts::platform {

Result<std::uint64_t> available_space(const std::filesystem::path& path) {
  auto state = volume_state(path);
  if (!state) return state.pass_on();
  return state->available;
}

Result<VolumeState> volume_state(const std::filesystem::path& path) {
  struct statvfs st {};
  // A path not made yet would be made on the volume of its nearest existing ancestor.
  std::filesystem::path at = path;
  // ENOENT climbs one level, so a missing /a/b/c tries /a/b, then /a. Any other error, or ENOENT
  // with no relative part left, fails with the system's text.
  while (::statvfs(at.c_str(), &st) != 0) {
    if (errno != ENOENT || !at.has_relative_path()) return fail(os_error_text(errno));
    at = at.parent_path();
  }
  VolumeState state;
  state.available =
      static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
  state.read_only = (st.f_flag & ST_RDONLY) != 0;
  return state;
}

WriteProblem write_problem(const VolumeState& volume, std::uint64_t needed) {
  // Read-only is tested first, so a volume that is both read-only and full reports ReadOnly.
  if (volume.read_only) return WriteProblem::ReadOnly;
  if (volume.available < needed) return WriteProblem::Full;
  return WriteProblem::Other;
}

}  // namespace ts::platform
