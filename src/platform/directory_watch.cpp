#include "platform/directory_watch.h"

#include "platform/unique_fd.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace ts::platform {

namespace {

constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                  IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF |
                                  IN_ONLYDIR | IN_EXCL_UNLINK;

// A watch whose owner has not asked for a long while stops collecting names: past this many, it
// only says that something was lost.
constexpr std::size_t kMostPending = 4096;

}  // namespace

struct DirectoryWatch::Queue {
  int wd = -1;
  std::uint64_t instance = 0;  // the inotify instance the watch was added to
  DirectoryChanges pending;
};

namespace {

// The process's inotify instance and the queues of its watches. Every call holds the mutex.
class Inotify {
 public:
  static Inotify& get() {
    static Inotify* one = new Inotify();  // never destroyed: watches may outlive static objects
    return *one;
  }

  std::shared_ptr<DirectoryWatch::Queue> add(const std::filesystem::path& dir,
                                             struct stat* identity) {
    std::lock_guard lock(mutex_);
    if (!ready()) return nullptr;
    // The watch goes on the directory that the descriptor names, so the identity read from the
    // descriptor is the identity of the watched directory, even if the path changes meanwhile.
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid() || ::fstat(fd.get(), identity) != 0) return nullptr;
    const std::string magic = "/proc/self/fd/" + std::to_string(fd.get());
    const int wd = ::inotify_add_watch(fd_.get(), magic.c_str(), kEvents);
    if (wd < 0) return nullptr;
    // What happened before this point belongs to the queues that were already there.
    drain();
    auto queue = std::make_shared<DirectoryWatch::Queue>();
    queue->wd = wd;
    queue->instance = instance_;
    by_wd_[wd].push_back(queue.get());
    return queue;
  }

  void remove(DirectoryWatch::Queue& queue) {
    std::lock_guard lock(mutex_);
    if (queue.instance != instance_ || ::getpid() != owner_) return;
    auto it = by_wd_.find(queue.wd);
    if (it == by_wd_.end()) return;
    std::erase(it->second, &queue);
    if (!it->second.empty()) return;
    by_wd_.erase(it);
    (void)::inotify_rm_watch(fd_.get(), queue.wd);
  }

  DirectoryChanges take(DirectoryWatch::Queue& queue) {
    std::lock_guard lock(mutex_);
    if (queue.instance != instance_ || ::getpid() != owner_) {
      DirectoryChanges lost;
      lost.lost = true;
      return lost;
    }
    drain();
    DirectoryChanges out = std::exchange(queue.pending, {});
    // Nothing is reported any more after a loss: the watch stays lost.
    queue.pending.lost = out.lost;
    return out;
  }

 private:
  // True when the instance exists and belongs to this process; a forked child drops the one it
  // inherited (closing only its own descriptor) and opens its own.
  bool ready() {
    if (fd_.valid() && owner_ == ::getpid()) return true;
    if (fd_.valid()) {
      fd_.reset();
      by_wd_.clear();
    }
    fd_ = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd_.valid()) return false;
    owner_ = ::getpid();
    ++instance_;
    return true;
  }

  static void mark_lost(DirectoryWatch::Queue& q) {
    q.pending.lost = true;
    q.pending.changes.clear();
  }

  void deliver(const inotify_event& e) {
    if (e.mask & IN_Q_OVERFLOW) {
      for (auto& [wd, queues] : by_wd_)
        for (auto* q : queues) mark_lost(*q);
      return;
    }
    auto it = by_wd_.find(e.wd);
    if (it == by_wd_.end()) return;
    if (e.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
      for (auto* q : it->second) mark_lost(*q);
      // The kernel has dropped the watch: its number may be given to another one later.
      if (e.mask & IN_IGNORED) by_wd_.erase(it);
      return;
    }
    if (e.len == 0) return;
    DirectoryChange change;
    change.name.assign(e.name, ::strnlen(e.name, e.len));
    if (e.mask & (IN_CREATE | IN_MOVED_TO))
      change.kind = DirectoryChange::Kind::Added;
    else if (e.mask & (IN_DELETE | IN_MOVED_FROM))
      change.kind = DirectoryChange::Kind::Removed;
    else
      change.kind = DirectoryChange::Kind::Changed;
    for (auto* q : it->second) {
      if (q->pending.lost) continue;
      if (q->pending.changes.size() >= kMostPending) {
        mark_lost(*q);
        continue;
      }
      q->pending.changes.push_back(change);
    }
  }

  void drain() {
    alignas(inotify_event) char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;  // EAGAIN: nothing more for now
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
        // The kernel pads every name so that the next event starts aligned.
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        deliver(*event);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  std::mutex mutex_;
  UniqueFd fd_;
  pid_t owner_ = 0;
  std::uint64_t instance_ = 0;
  std::unordered_map<int, std::vector<DirectoryWatch::Queue*>> by_wd_;
};

}  // namespace

std::unique_ptr<DirectoryWatch> DirectoryWatch::start(const std::filesystem::path& dir) {
  struct stat identity {};
  auto queue = Inotify::get().add(dir, &identity);
  if (!queue) return nullptr;
  return std::unique_ptr<DirectoryWatch>(
      new DirectoryWatch(std::move(queue), static_cast<std::uint64_t>(identity.st_dev),
                         static_cast<std::uint64_t>(identity.st_ino)));
}

DirectoryWatch::DirectoryWatch(std::shared_ptr<Queue> queue, std::uint64_t device,
                               std::uint64_t inode)
    : queue_(std::move(queue)), device_(device), inode_(inode) {}

DirectoryWatch::~DirectoryWatch() {
  Inotify::get().remove(*queue_);
}

DirectoryChanges DirectoryWatch::take() {
  return Inotify::get().take(*queue_);
}

}  // namespace ts::platform
