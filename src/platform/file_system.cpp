/*
 * Implements the real FileSystem on POSIX calls and keeps the one in use in an atomic pointer that
 * starts at a static real instance. fs() reads that pointer. ScopedFileSystem swaps in a
 * replacement and restores the previous pointer when destroyed, so nested installs unwind in
 * reverse order. Each method turns errno into a failure with the system's text, except the
 * std::filesystem calls, which append the error code's value.
 */
#include "platform/file_system.h"

#include "base/os_error.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace ts::platform {

namespace {
FileSystem real_file_system;
std::atomic<FileSystem*> current{&real_file_system};

Status from_errno() {
  return fail(os_error_text(errno));
}
}  // namespace

FileSystem& fs() {
  // This acquire pairs with the release half of the installer's exchange and with the destructor's
  // store, so a thread that sees a replacement also sees it fully built.
  return *current.load(std::memory_order_acquire);
}

ScopedFileSystem::ScopedFileSystem(FileSystem& replacement)
    : previous_(current.exchange(&replacement, std::memory_order_acq_rel)) {}
ScopedFileSystem::~ScopedFileSystem() {
  current.store(previous_, std::memory_order_release);
}

Status FileSystem::create_directories(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  return {};
}

Status FileSystem::create_directory(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0755) != 0) return from_errno();
  return {};
}

Result<UniqueFd> FileSystem::create_new_file(const std::filesystem::path& path, FileAccess access) {
  // The mode goes to open itself, so an OwnerOnly file is 0600 from its creation; the umask can
  // only narrow either mode.
  const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0644;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(os_error_text(errno));
  return UniqueFd(fd);
}

Status FileSystem::write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked; the loop resumes from done, so 10 bytes taken as 6
    // and then 4 finish in two calls.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return from_errno();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Status FileSystem::sync_file(int fd) {
  if (::fsync(fd) != 0) return from_errno();
  return {};
}

Status FileSystem::sync_directory(const std::filesystem::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return from_errno();
  if (::fsync(fd.get()) != 0) return from_errno();
  return {};
}

Status FileSystem::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return from_errno();
  return {};
}

Result<bool> FileSystem::rename_no_replace(const std::filesystem::path& from,
                                           const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  // EINVAL or ENOSYS mean the flag or the call is unsupported here; every other error fails as it
  // is.
  if (errno != EINVAL && errno != ENOSYS) return fail(os_error_text(errno));
  // File systems without the flag: a hard link fails on a taken name just the same.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return fail(os_error_text(errno));
  }
  ::unlink(from.c_str());
  return true;
}

Status FileSystem::remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return from_errno();
  return {};
}

Status FileSystem::remove_all(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  return {};
}

}  // namespace ts::platform
