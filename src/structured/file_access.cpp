/*
 * Wraps plain POSIX descriptors for the structured caches. A move-only handle closes its
 * descriptor exactly once. Reads open without following a final link and are judged by fstat on
 * that same descriptor. Writes create the file exclusively and remove it again if writing fails.
 * read_small_regular_file chains open_for_reading, stat_handle and read_up_to, while
 * write_new_file stands alone; each failure carries the system's text for errno.
 */
#include "structured/file_access.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <system_error>
#include <unistd.h>

namespace ts::structured {

std::string system_error_text(int err) { return std::generic_category().message(err); }

// Any descriptor already held is closed before taking the other's, and the source is left at -1 so
// only one destructor closes it. A self-move is skipped, since it would otherwise close the
// descriptor and end holding -1.
FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FileHandle> open_for_reading(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(system_error_text(errno));
  return FileHandle(fd);
}

Result<struct stat> stat_handle(const FileHandle& file) {
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(system_error_text(errno));
  return st;
}

Result<std::string> read_up_to(const FileHandle& file, std::size_t max_bytes) {
  std::string out;
  // The buffer grows ahead of each read and is trimmed to what arrived, with chunks doubling up to
  // 8 MiB. For a 200 KiB limit the reads ask for 64 KiB, then 128 KiB, then the remaining 8 KiB.
  std::size_t chunk = 64 * 1024;
  while (out.size() < max_bytes) {
    const std::size_t want = std::min(chunk, max_bytes - out.size());
    const std::size_t at = out.size();
    out.resize(at + want);
    const ssize_t n = ::read(file.get(), out.data() + at, want);
    if (n < 0) {
      if (errno == EINTR) {
        // An interrupted read is trimmed back and retried without counting any bytes.
        out.resize(at);
        continue;
      }
      return fail(system_error_text(errno));
    }
    out.resize(at + static_cast<std::size_t>(n));
    // A zero read is the end of the file; the trim above has already dropped the unread tail.
    if (n == 0) break;
    chunk = std::min<std::size_t>(chunk * 2, 8u << 20);
  }
  return out;
}

std::optional<std::string> read_small_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  auto file = open_for_reading(path);
  if (!file) return std::nullopt;
  const auto st = stat_handle(*file);
  // The fstat size rejects a large file before any read. Reading max_bytes + 1 catches a file that
  // grew after the fstat, because it yields one byte too many and is refused.
  if (!st || !S_ISREG(st->st_mode) || static_cast<std::uint64_t>(st->st_size) > max_bytes) return std::nullopt;
  auto bytes = read_up_to(*file, max_bytes + 1);
  if (!bytes || bytes->size() > max_bytes) return std::nullopt;
  return std::move(*bytes);
}

Status write_new_file(const std::filesystem::path& path, std::string_view bytes, bool sync,
                      const std::string& create_context, const std::string& write_context) {
  // O_EXCL makes creation fail when anything already exists at the path, so an existing file is
  // never overwritten or removed by the cleanup below.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail(create_context + system_error_text(errno));
  FileHandle file(fd);
  // Removes only the file this call created, so no partial file survives; the handle still closes
  // the descriptor on return.
  const auto failed = [&](int err) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return fail(write_context + system_error_text(err));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    // A write of zero bytes for a non-empty rest would loop forever, so it is reported as EIO.
    if (n == 0) return failed(EIO);
    done += static_cast<std::size_t>(n);
  }
  if (sync && ::fsync(fd) != 0) return failed(errno);
  return {};
}

}  // namespace ts::structured
