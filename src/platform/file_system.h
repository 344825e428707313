// FileSystem: the file-system mutations of the Knowledge store (and of whoever wants the same),
// behind one thin interface so that tests can make a chosen rename, write or removal fail; tests
// run as root, where permission tricks prove nothing. The base class is the real thing; a test
// derives from it, overrides the calls it wants to break and installs itself with ScopedFileSystem.
// Failure texts are the operating system's.
#pragma once

#include "base/result.h"
#include "platform/unique_fd.h"

#include <filesystem>
#include <string_view>

namespace ts::platform {

// Who may read a file the program creates: whoever the umask lets (the rule), or its owner alone,
// from its first moment (0600), for a file that holds secrets.
enum class FileAccess { Shared, OwnerOnly };

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual Status create_directories(const std::filesystem::path& dir);
  // Creates one new directory; fails when anything exists under that name.
  virtual Status create_directory(const std::filesystem::path& dir);
  // Creates a new file for writing, never following a link and failing if the name exists.
  virtual Result<UniqueFd> create_new_file(const std::filesystem::path& path, FileAccess access);
  virtual Status write_all(int fd, std::string_view bytes);
  virtual Status sync_file(int fd);
  virtual Status sync_directory(const std::filesystem::path& dir);
  // rename(2): replaces a file at `to`, or an empty directory when `from` is a directory.
  virtual Status rename(const std::filesystem::path& from, const std::filesystem::path& to);
  // Moves `from` to `to` only when nothing is there: true when moved, false when the name is taken.
  virtual Result<bool> rename_no_replace(const std::filesystem::path& from,
                                         const std::filesystem::path& to);
  virtual Status remove_file(const std::filesystem::path& path);
  virtual Status remove_all(const std::filesystem::path& path);
};

// The file system in use: the real one unless a test installed another.
FileSystem& fs();

// Installs `replacement` for its lifetime (tests only; not for concurrent installs).
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem& replacement);
  ~ScopedFileSystem();
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous_;
};

}  // namespace ts::platform
