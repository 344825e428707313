/*
 * Marks and detects leftovers in use through open file description locks (F_OFD_*). hold_in_use
 * takes a shared lock that lasts as long as the returned handle. is_held probes from a fresh
 * handle, so it also sees locks held through this process's other handles. remove_if_leftover
 * checks kind and age by lstat before that probe, so young entries are never opened.
 * sweep_leftovers applies it to the matching names of one directory, and sweep_due rations sweeps
 * per key through a map kept for the whole process.
 */
#include "platform/leftovers.h"

#include "base/os_error.h"
#include "platform/file_system.h"
#include "platform/paths.h"

#include <fcntl.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace ts::platform {

namespace {

UniqueFd open_for_lock(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail on a symbolic link, so nothing is ever locked or probed through
  // a link. O_NONBLOCK keeps the open itself from waiting, and read-only access works for
  // directories too.
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

}  // namespace

Result<UniqueFd> hold_in_use(const std::filesystem::path& path) {
  UniqueFd fd = open_for_lock(path);
  if (!fd.valid()) return fail(os_error_text(errno));
  struct flock lock {};
  lock.l_type = F_RDLCK;  // shared: a directory cannot be opened for writing
  lock.l_whence = SEEK_SET;
  // F_OFD_SETLK never waits: a conflicting lock fails the call and is returned as the failure.
  // Only EINTR retries. A zero l_start and l_len cover the whole file.
  while (::fcntl(fd.get(), F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  return fd;
}

bool is_held(const std::filesystem::path& path) {
  UniqueFd fd = open_for_lock(path);
  // An entry that cannot be opened (a link, a vanished path, no permission) counts as held, so the
  // sweep leaves it.
  if (!fd.valid()) return true;
  struct flock probe {};
  probe.l_type = F_WRLCK;  // conflicts with every lock, shared or exclusive, of any other handle
  probe.l_whence = SEEK_SET;
  if (::fcntl(fd.get(), F_OFD_GETLK, &probe) != 0) return true;
  // F_OFD_GETLK rewrites l_type to F_UNLCK when no lock would conflict with the probe. Otherwise
  // it describes a lock that would block it.
  return probe.l_type != F_UNLCK;
}

bool remove_if_leftover(const std::filesystem::path& path) {
  auto own = own_metadata(path);
  // A failed lstat and a missing entry both answer false, with nothing removed.
  if (!own || !*own) return false;
  const FileInfo& info = **own;
  if (!info.is_regular() && !info.is_directory()) return false;
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Example: with kLeftoverAge at one hour (3.6e12 ns), an entry modified 59 minutes ago stays. A
  // modification time in the future gives a negative difference and also stays.
  if (now - info.stamp.modified_ns < std::chrono::nanoseconds(kLeftoverAge).count()) return false;
  if (is_held(path)) return false;
  auto& files = fs();
  return (info.is_directory() ? files.remove_all(path) : files.remove_file(path)).ok();
}

void remove_unless_locked(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno != ENOENT) (void)fs().remove_file(path);
    return;
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // F_WRLCK conflicts with any lock of another handle, read or write, so either one leaves the
  // file in place.
  if (::fcntl(fd.get(), F_OFD_SETLK, &lock) != 0) return;  // in use by another instance
  (void)fs().remove_file(path);
}

void sweep_leftovers(const std::filesystem::path& dir, std::string_view prefix,
                     std::string_view suffix) {
  auto listing = list_directory(dir);
  auto* entries = std::get_if<std::vector<DirEntry>>(&listing);
  if (entries == nullptr) return;
  for (const auto& entry : *entries) {
    const std::string_view name = entry.name;
    // The length check keeps prefix and suffix from overlapping. With prefix "ab" and suffix "ba",
    // the name "aba" matches both ends but has length 3 < 4, so it is skipped.
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
      continue;
    (void)remove_if_leftover(dir / entry.name);
  }
}

bool sweep_due(const std::string& key) {
  static std::mutex mutex;
  // One entry per key, never removed. steady_clock keeps wall-clock changes from shortening or
  // stretching the interval.
  static std::map<std::string, std::chrono::steady_clock::time_point> last;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex);
  auto [it, first] = last.try_emplace(key, now);
  if (first) return true;
  // Example: swept at 10:00 and asked at 10:30 gives false, with the stored time unchanged. Asked
  // at 11:00, it gives true and stores 11:00.
  if (now - it->second < kLeftoverAge) return false;
  it->second = now;
  return true;
}

}  // namespace ts::platform
