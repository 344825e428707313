/*
 * Opens and reads files without trusting them. open_untrusted uses openat2, refusing links in any
 * component, or falls back to a plain open that never follows the last component; open_nofollow
 * wraps its NotLast form as a Result. read_regular_file runs open_nofollow, reads the descriptor's
 * metadata, tests the size against the limit, then calls read_capped with limit + 1. A file that
 * grows after its size was checked still fails, at OverLimit. read_some and read_capped retry
 * reads cut short by a signal, and descriptor_path asks /proc for the descriptor's current name.
 */
#include "platform/safe_file.h"

#include "base/os_error.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace ts::platform {

OpenedFile open_untrusted(const std::filesystem::path& path, LinkRule rule, bool directory) {
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (directory ? O_DIRECTORY : 0);
  int fd = -1;
  if (rule == LinkRule::NoneAnywhere) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // ENOSYS or EPERM fall through to the O_NOFOLLOW open below; any other failure, such as ELOOP
    // for a link component, is returned as is.
    fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
    // A kernel (or a sandbox) without openat2: the last component at least is never followed.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return {UniqueFd(fd), fd < 0 ? errno : 0};
  }
  // This is also the whole path for LinkRule::NotLast: links in folders above the last component
  // are followed.
  fd = ::open(path.c_str(), flags | O_NOFOLLOW);
  return {UniqueFd(fd), fd < 0 ? errno : 0};
}

Result<UniqueFd> open_nofollow(const std::filesystem::path& path) {
  auto opened = open_untrusted(path, LinkRule::NotLast);
  if (!opened.fd.valid()) return fail(os_error_text(opened.error));
  return std::move(opened.fd);
}

Result<UniqueFd> open_for_sequential_read(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(os_error_text(errno));
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

Result<std::size_t> read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(os_error_text(errno));
  }
}

Result<std::string> read_capped(int fd, std::uint64_t cap) {
  std::string out;
  struct stat st;
  std::uint64_t hint = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) hint = static_cast<std::uint64_t>(st.st_size);
  // The first size is the file's size plus one, so a whole file is read without growing the
  // buffer. For a size of 100 and a cap of 1000, the buffer holds 101: one read takes 100 and the
  // next returns 0. Pipes and empty files start at 65536.
  out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, hint > 0 ? hint + 1 : 65536)));
  std::size_t got = 0;
  while (got < cap) {
    if (got == out.size())
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, out.size() * 2)));
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

Result<std::string> descriptor_path(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string buf(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  if (n < 0) return fail(os_error_text(errno));
  // readlink truncates without saying so, so a result that fills the whole buffer may be cut and
  // is refused.
  if (static_cast<std::size_t>(n) >= buf.size()) return fail("percorso troppo lungo");
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

std::variant<std::string, ReadFailure> read_regular_file(const std::filesystem::path& path,
                                                         std::uint64_t limit) {
  auto fd = open_nofollow(path);
  if (!fd) return ReadFailure{ReadStep::Open, fd.error()};
  auto info = descriptor_metadata(fd->get());
  if (!info) return ReadFailure{ReadStep::Metadata, info.error()};
  if (!info->is_regular()) return ReadFailure{ReadStep::NotRegular, {}};
  if (info->size > limit) return ReadFailure{ReadStep::TooLarge, {}};
  auto bytes = read_capped(fd->get(), limit + 1);
  if (!bytes) return ReadFailure{ReadStep::Read, bytes.error()};
  if (bytes->size() > limit) return ReadFailure{ReadStep::OverLimit, {}};
  return std::move(*bytes);
}

}  // namespace ts::platform
