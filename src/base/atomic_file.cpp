/*
 * Writes files so a crash leaves either the old or the complete new content. write_new_file_synced
 * creates with O_EXCL and O_NOFOLLOW, so an existing file or a symlink makes it fail; it retries
 * short and interrupted writes and syncs before closing. atomic_replace_file puts the temporary in
 * the target's own directory so the rename stays within one filesystem, then syncs the directory.
 */
#include "base/atomic_file.h"

#include "base/uuid.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ts {

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

std::filesystem::path temporary_path(const std::filesystem::path& dir, std::string_view suffix) {
  return dir / (".tmp-" + uuid_v4() + std::string(suffix));
}

std::filesystem::path backup_path(const std::filesystem::path& dir) {
  return dir / (".backup-" + uuid_v4() + ".bak");
}

Status write_new_file_synced(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail("creazione: " + os_error_text(errno));
  // errno is saved first because close and unlink may overwrite it.
  auto bail = [&](const char* step) {
    const int e = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return fail(std::string(step) + os_error_text(e));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return bail("scrittura: ");
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return bail("sincronizzazione: ");
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(path.c_str());
    return fail("chiusura: " + os_error_text(e));
  }
  return {};
}

Status sync_directory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  const int rc = ::fsync(fd);
  const int e = errno;
  ::close(fd);
  if (rc != 0) return fail(os_error_text(e));
  return {};
}

Status atomic_replace_file(const std::filesystem::path& path, std::string_view bytes) {
  // A bare name such as "a.json" uses "." as its directory.
  const auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  const auto tmp = temporary_path(dir);
  if (auto s = write_new_file_synced(tmp, bytes); !s) return s;
  // The rename happens only after the sync, so the target never names partly written bytes.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return fail("rinomina: " + os_error_text(e));
  }
  if (auto s = sync_directory(dir); !s) return s.pass_on("sincronizzazione directory: ");
  return {};
}

}  // namespace ts
