// The few file operations of the structured caches and registry, on plain POSIX descriptors: files
// are opened without following a link in the final component and without blocking (a FIFO cannot
// stall a reader), and the type is decided on the open descriptor, so a file swapped after a check
// is still seen for what it is.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace ts::structured {

// The system's text for an errno value.
std::string system_error_text(int err);

class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// Opens for reading: no link followed at the final component, non-blocking, close-on-exec.
// A link fails here with the system's text (ELOOP).
Result<FileHandle> open_for_reading(const std::filesystem::path& path);
Result<struct stat> stat_handle(const FileHandle& file);
// Reads until the end of the file or until `max_bytes` have been read, whichever comes first.
Result<std::string> read_up_to(const FileHandle& file, std::size_t max_bytes);

// Reads a regular file of at most `max_bytes`; anything else (missing, link, directory, FIFO,
// larger, unreadable) answers nothing.
std::optional<std::string> read_small_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// Creates `path` as a new file (never an existing one), writes `bytes` and, when `sync` is set,
// flushes it to the disk. On a failure after creation the file is removed. The message is
// `create_context` or `write_context` followed by the system's text.
Status write_new_file(const std::filesystem::path& path, std::string_view bytes, bool sync,
                      const std::string& create_context, const std::string& write_context);

}  // namespace ts::structured
