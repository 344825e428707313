/*
 * Opens without O_TRUNC, takes a non-blocking whole-file OFD write lock, and only then truncates.
 * A writer that loses the race gets busy with an empty descriptor, and the holder's bytes stay
 * untouched.
 */
#include "platform/exclusive_file.h"

#include "base/os_error.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace ts::platform {

Result<LockedRewrite> open_for_exclusive_rewrite(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return fail(os_error_text(errno));
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  if (::fcntl(fd.get(), F_OFD_SETLK, &lock) != 0) {
    if (errno == EAGAIN || errno == EACCES) return LockedRewrite{UniqueFd(), true};
    return fail(os_error_text(errno));
  }
  if (::ftruncate(fd.get(), 0) != 0) return fail(os_error_text(errno));
  return LockedRewrite{std::move(fd), false};
}

}  // namespace ts::platform
