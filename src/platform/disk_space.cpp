#include "platform/disk_space.h"

#include "base/os_error.h"

#include <sys/statvfs.h>
#include <cerrno>

namespace ts::platform {

Result<std::uint64_t> available_space(const std::filesystem::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return fail(os_error_text(errno));
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

}  // namespace ts::platform
