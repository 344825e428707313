#include "knowledge/registry_lock.h"

#include "base/atomic_file.h"
#include "knowledge/records.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "platform/safe_file.h"

#include <fcntl.h>

#include <cerrno>

namespace ts::knowledge {

Result<RegistryLock> acquire_registry_lock(const std::filesystem::path& cache_root) {
  const auto dir = registry_dir(cache_root);
  if (auto s = platform::fs().create_directories(dir); !s)
    return s.pass_on("Creazione directory registro: ");
  // Never truncated and never followed through a link; O_NONBLOCK keeps a FIFO planted under the
  // name from blocking the open.
  const auto path = dir / ".registry.lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == ELOOP || errno == EISDIR) return fail("File di blocco registro non valido");
    return fail("Apertura lock registro: " + os_error_text(errno));
  }
  platform::UniqueFd guard(fd);
  auto info = platform::descriptor_metadata(fd);
  if (!info) return info.pass_on("Metadati lock registro: ");
  if (!info->is_regular()) return fail("File di blocco registro non valido");
  if (auto s = platform::lock_whole_file_exclusive(fd); !s) return s.pass_on("Blocco registro fallito: ");
  return RegistryLock(std::move(guard));
}

}  // namespace ts::knowledge
