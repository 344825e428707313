/*
 * Opens and locks the registry's lock file, falling back to read-only access when the cache takes
 * no writes. The registry directory is created first; if that fails while the directory does not
 * exist on a read-only volume, the guard holds no file at all. Otherwise the lock file is opened
 * for writing, or on EROFS or EACCES reopened for reading and locked shared; a writable open is
 * locked exclusive.
 */
#include "knowledge/registry_lock.h"

#include "base/os_error.h"
#include "knowledge/records.h"
#include "platform/disk_space.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "platform/safe_file.h"

#include <cerrno>
#include <system_error>

namespace ts::knowledge {

Result<RegistryLock> acquire_registry_lock(const std::filesystem::path& cache_root) {
  const auto dir = registry_dir(cache_root);
  if (auto s = platform::fs().create_directories(dir); !s) {
    // Never made, and it cannot be now: nothing is registered, so there is nothing to exclude.
    std::error_code ec;
    auto volume = platform::volume_state(dir);
    // Both conditions are needed; any other failure to create the directory is an error.
    if (!std::filesystem::exists(dir, ec) && volume && volume->read_only)
      return RegistryLock::reading_only(platform::UniqueFd(), s.error());
    return s.pass_on("Creazione directory registro: ");
  }
  const auto path = dir / ".registry.lock";
  auto opened = platform::open_lock_file(path);
  std::string read_only_why;
  if (!opened.fd.valid() && (opened.error_number == EROFS || opened.error_number == EACCES)) {
    read_only_why = os_error_text(opened.error_number);
    auto reading = platform::open_lock_file_read_only(path);
    // Every writer made the lock file first: without one, nothing was ever registered here.
    if (reading.error_number == ENOENT)
      return RegistryLock::reading_only(platform::UniqueFd(), read_only_why);
    opened = std::move(reading);
  }
  if (!opened.fd.valid()) {
    // These two errors report the lock path as not a usable file.
    if (opened.error_number == ELOOP || opened.error_number == EISDIR)
      return fail("File di blocco registro non valido");
    return fail("Apertura lock registro: " + os_error_text(opened.error_number));
  }
  platform::UniqueFd guard = std::move(opened.fd);
  const int fd = guard.get();
  auto info = platform::descriptor_metadata(fd);
  if (!info) return info.pass_on("Metadati lock registro: ");
  // The check is made on the opened descriptor, so it describes the very file that will be locked.
  if (!info->is_regular()) return fail("File di blocco registro non valido");
  if (!read_only_why.empty()) {
    if (auto s = platform::lock_whole_file_shared(fd); !s)
      return s.pass_on("Blocco registro fallito: ");
    return RegistryLock::reading_only(std::move(guard), read_only_why);
  }
  if (auto s = platform::lock_whole_file_exclusive(fd); !s)
    return s.pass_on("Blocco registro fallito: ");
  return RegistryLock(std::move(guard));
}

}  // namespace ts::knowledge
