// DirectoryWatch: the changes to a directory's entries as the kernel reports them (inotify),
// whoever makes them: this process, another running instance, one killed halfway, a person's file
// manager. A cache of what a directory holds stays exact by applying them instead of listing the
// directory again. Local file systems only: the kernel does not see changes made on another machine
// of a network share.
//
// One inotify instance serves the process. A forked child that starts watching gets an instance of
// its own, and the watches it inherited report everything lost, so the child never takes the
// parent's events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ts::platform {

struct DirectoryChange {
  enum class Kind {
    Added,    // created, linked or moved in
    Removed,  // deleted or moved out
    Changed,  // written, truncated, or its attributes changed
  };
  Kind kind;
  std::string name;
};

struct DirectoryChanges {
  std::vector<DirectoryChange> changes;  // in the order they happened; a name may come back
  // The kernel dropped events, or the directory itself was removed, moved or unmounted, or the
  // watch belongs to a parent process: what the directory holds must be read again, under a new
  // watch started before the reading.
  bool lost = false;
};

class DirectoryWatch {
 public:
  // Watches the directory at `dir` (not a link). nullptr when that cannot be done: no inotify,
  // limits reached, not a directory; the caller then reads the directory every time.
  static std::unique_ptr<DirectoryWatch> start(const std::filesystem::path& dir);
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  // The directory watched, as it was when the watch started: a path that now names another
  // directory (its device or inode differ) is not watched by this one.
  std::uint64_t device() const { return device_; }
  std::uint64_t inode() const { return inode_; }

  // What happened since the watch started or since the last call.
  DirectoryChanges take();

  struct Queue;

 private:
  DirectoryWatch(std::shared_ptr<Queue> queue, std::uint64_t device, std::uint64_t inode);
  std::shared_ptr<Queue> queue_;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
};

// The in-process views that this process keeps of the directories it uses, one per path. Beyond
// `kMost` the least recently asked for is let go: tests go through many scratch directories.
template <class View, std::size_t kMost>
class ViewsByDirectory {
 public:
  std::shared_ptr<View> of(const std::filesystem::path& dir) {
    std::lock_guard lock(mutex_);
    auto& view = views_[dir.native()];
    if (!view) view = std::make_shared<View>();
    std::erase(order_, dir.native());
    order_.push_back(dir.native());
    while (order_.size() > kMost) {
      views_.erase(order_.front());
      order_.erase(order_.begin());
    }
    return view;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<View>> views_;
  std::vector<std::string> order_;
};

}  // namespace ts::platform
