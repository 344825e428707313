#include "platform/file_lock.h"

#include "base/atomic_file.h"

#include <fcntl.h>

#include <cerrno>

namespace ts::platform {

Status lock_whole_file_exclusive(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end of the file however far it grows
  lock.l_pid = 0;  // required for OFD locks
  while (::fcntl(fd, F_OFD_SETLKW, &lock) != 0) {
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  return {};
}

}  // namespace ts::platform
