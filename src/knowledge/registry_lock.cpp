#include "knowledge/registry_lock.h"

#include "base/os_error.h"
#include "knowledge/records.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "platform/safe_file.h"

#include <cerrno>

namespace ts::knowledge {

Result<RegistryLock> acquire_registry_lock(const std::filesystem::path& cache_root) {
  const auto dir = registry_dir(cache_root);
  if (auto s = platform::fs().create_directories(dir); !s)
    return s.pass_on("Creazione directory registro: ");
  const auto path = dir / ".registry.lock";
  auto opened = platform::open_lock_file(path);
  if (!opened.fd.valid()) {
    if (opened.error_number == ELOOP || opened.error_number == EISDIR)
      return fail("File di blocco registro non valido");
    return fail("Apertura lock registro: " + os_error_text(opened.error_number));
  }
  platform::UniqueFd guard = std::move(opened.fd);
  const int fd = guard.get();
  auto info = platform::descriptor_metadata(fd);
  if (!info) return info.pass_on("Metadati lock registro: ");
  if (!info->is_regular()) return fail("File di blocco registro non valido");
  if (auto s = platform::lock_whole_file_exclusive(fd); !s)
    return s.pass_on("Blocco registro fallito: ");
  return RegistryLock(std::move(guard));
}

}  // namespace ts::knowledge
