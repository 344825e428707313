// Opening and reading files that come from outside without trusting them, in one place: a link is
// never followed where the caller's rule forbids one, a FIFO or device cannot block the opener
// (O_NONBLOCK), the descriptor is tested to be a regular file, reads are bounded, and the path the
// descriptor really names can be read back (/proc/self/fd) to test it against a folder after the
// open.
#pragma once

#include "base/result.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace ts::platform {

// Where a path opened from outside may hold a link.
enum class LinkRule {
  // No component may be a link (openat2 with RESOLVE_NO_SYMLINKS; O_NOFOLLOW on a kernel without
  // it): for a path whose links were resolved before it was checked, so that a component swapped
  // for a link after the check cannot lead elsewhere.
  NoneAnywhere,
  // The last component is never followed; folders above it may be reached through links (a linked
  // home directory): the caller tests the descriptor's own path afterwards where that matters.
  NotLast,
};

// An open for reading (a directory with `directory`), non-blocking and close-on-exec: the
// descriptor, or the system's error number.
struct OpenedFile {
  UniqueFd fd;
  int error = 0;
};
OpenedFile open_untrusted(const std::filesystem::path& path, LinkRule rule, bool directory = false);

// open_untrusted with LinkRule::NotLast. The failure text is the operating system's.
Result<UniqueFd> open_nofollow(const std::filesystem::path& path);
// open(O_RDONLY|O_CLOEXEC), links followed, for a file of our own read once from start to end (a
// model file being hashed): the kernel is told to read ahead.
Result<UniqueFd> open_for_sequential_read(const std::filesystem::path& path);
// One read of at most `size` bytes, retried when interrupted: the count read, 0 at end of file.
Result<std::size_t> read_some(int fd, char* buffer, std::size_t size);
// Reads until end of file or until `cap` bytes have arrived (pass limit + 1 to detect "too big").
Result<std::string> read_capped(int fd, std::uint64_t cap);
// The path the descriptor names now, resolved by the kernel.
Result<std::string> descriptor_path(int fd);

// Fault of `read_regular_file`, with the step that failed.
enum class ReadStep { Open, Metadata, NotRegular, TooLarge, Read, OverLimit };
struct ReadFailure {
  ReadStep step;
  std::string cause;  // the operating system's text for Open, Metadata and Read
};

// Opens without following links, requires a regular file of at most `limit` bytes by its reported
// size, and reads it through a cap of `limit` + 1 bytes. A missing file fails at Open with ENOENT.
std::variant<std::string, ReadFailure> read_regular_file(const std::filesystem::path& path,
                                                         std::uint64_t limit);

}  // namespace ts::platform
