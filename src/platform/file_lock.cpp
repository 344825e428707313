/*
 * Opens lock files and takes whole-file OFD locks on their descriptors. A caller first uses
 * open_lock_file or open_lock_file_read_only, then a waiting exclusive or shared lock, or a
 * non-waiting exclusive try. Open failures come back as the errno and lock failures as the
 * system's text.
 */
#include "platform/file_lock.h"

#include "base/os_error.h"

#include <fcntl.h>

#include <cerrno>

namespace ts::platform {

LockFileOpen open_lock_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (!fd.valid()) return LockFileOpen{UniqueFd(), errno};
  return LockFileOpen{std::move(fd), 0};
}

LockFileOpen open_lock_file_read_only(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return LockFileOpen{UniqueFd(), errno};
  return LockFileOpen{std::move(fd), 0};
}

namespace {

Status lock_whole_file(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end of the file however far it grows
  lock.l_pid = 0;  // required for OFD locks
  // A signal interrupting the wait (EINTR) starts it again; any other error fails.
  while (::fcntl(fd, F_OFD_SETLKW, &lock) != 0) {
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  return {};
}

}  // namespace

Status lock_whole_file_exclusive(int fd) {
  return lock_whole_file(fd, F_WRLCK);
}

Status lock_whole_file_shared(int fd) {
  return lock_whole_file(fd, F_RDLCK);
}

Result<bool> try_lock_whole_file_exclusive(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  lock.l_pid = 0;
  while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    // EAGAIN and EACCES both report a conflicting lock held by another handle, so both give false
    // rather than a failure.
    if (errno == EAGAIN || errno == EACCES) return false;
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  return true;
}

}  // namespace ts::platform
