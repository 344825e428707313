/*
 * Turns stat results into FileInfo, wraps realpath, and implements the component-wise path rules
 * on strings alone. It also lists directories with readdir, filling in kinds. path_components is
 * the base of every rule: each comparison works on its output, not on raw text, so separators and
 * "." never affect a result. The two listing entry points differ only in how the DIR stream is
 * opened; read_entries reads it and closes it on every path.
 */
#include "platform/paths.h"

#include "base/os_error.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace ts::platform {

namespace {

FileInfo info_from(const struct stat& st) {
  FileInfo info;
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.stamp.device = static_cast<std::uint64_t>(st.st_dev);
  info.stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  // Seconds and nanoseconds fold into one count: tv_sec 2 and tv_nsec 5 give 2000000005.
  info.stamp.modified_ns = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  info.stamp.changed_ns = std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
  if (S_ISREG(st.st_mode))
    info.kind = FileKind::Regular;
  else if (S_ISDIR(st.st_mode))
    info.kind = FileKind::Directory;
  else if (S_ISLNK(st.st_mode))
    info.kind = FileKind::Link;
  else
    info.kind = FileKind::Other;
  return info;
}

Result<std::optional<FileInfo>> metadata(const std::filesystem::path& path, bool follow) {
  struct stat st;
  // lstat reports a link itself, while stat reports its target.
  const int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) {
    // A missing entry, or a non-directory on the way, is a success holding nothing, not a failure.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<FileInfo>();
    return fail(os_error_text(errno));
  }
  return std::optional<FileInfo>(info_from(st));
}

}  // namespace

Result<FileInfo> descriptor_metadata(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
  return info_from(st);
}

Result<std::optional<FileInfo>> own_metadata(const std::filesystem::path& path) {
  return metadata(path, false);
}

Result<std::optional<FileInfo>> followed_metadata(const std::filesystem::path& path) {
  return metadata(path, true);
}

std::variant<std::string, CanonicalFailure> canonical_path_ex(const std::string& path) {
  // realpath with a null buffer allocates the result with malloc, so the unique_ptr releases it
  // with free.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return CanonicalFailure{os_error_text(errno), errno == ENOENT || errno == ENOTDIR};
  return std::string(resolved.get());
}

Result<std::string> canonical_path(const std::string& path) {
  auto r = canonical_path_ex(path);
  if (auto* f = std::get_if<CanonicalFailure>(&r)) return fail(f->text);
  return std::get<std::string>(std::move(r));
}

// Example: "/a/./b//c/" gives "a", "b", "c". Leading and repeated slashes are skipped, "." is
// dropped, and ".." is kept as a component.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    const std::string_view part = path.substr(start, i - start);
    if (!part.empty() && part != ".") out.push_back(part);
  }
  return out;
}

bool is_absolute_plain(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  for (auto part : path_components(path))
    if (part == "..") return false;
  return true;
}

bool is_absolute_normal(std::string_view path) {
  if (!is_absolute_plain(path)) return false;
  // Each "/." is a "." component only when a slash or the end follows it. "/a/.b" passes, while
  // "/a/./b" and "/a/." fail.
  for (std::size_t at = path.find("/."); at != std::string_view::npos;
       at = path.find("/.", at + 1)) {
    if (at + 2 == path.size() || path[at + 2] == '/') return false;
  }
  return true;
}

std::string normal_path(std::string_view path) {
  std::string out;
  for (auto part : path_components(path)) {
    out += '/';
    out += part;
  }
  // An input without components, such as "" or "///", gives "/". A relative input also comes out
  // with a leading slash ("a/b" gives "/a/b").
  return out.empty() ? std::string("/") : out;
}

bool same_components(std::string_view a, std::string_view b) {
  // Both paths must agree on being absolute, so "a/b" and "/a/b" differ even with equal
  // components.
  return a.starts_with('/') == b.starts_with('/') && path_components(a) == path_components(b);
}

bool lies_under(std::string_view path, std::string_view folder) {
  const auto a = path_components(path);
  const auto b = path_components(folder);
  // Comparing components rather than text means "/ab" is not under "/a", while every path lies
  // under "/", whose component list is empty.
  if (b.size() > a.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

bool lies_strictly_under(std::string_view path, std::string_view folder) {
  return lies_under(path, folder) && path_components(path).size() > path_components(folder).size();
}

std::string_view path_file_name(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string_view> final_component(std::string_view path) {
  // A trailing separator rules out a file name even where path_file_name would still find one.
  if (path.empty() || path.back() == '/') return std::nullopt;
  const std::string_view name = path_file_name(path);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

std::string_view path_extension(std::string_view path) {
  const auto final = final_component(path);
  if (!final) return {};
  const std::string_view name = *final;
  const std::size_t dot = name.rfind('.');
  // Example: "a.tar.gz" gives "gz" and ".pdf" gives nothing. "a." gives an empty extension, as the
  // text after the dot is empty.
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace ts::platform

#include <dirent.h>

namespace ts::platform {

namespace {

// Reads the entries of an open listing and closes it.
std::variant<std::vector<DirEntry>, ListFailure> read_entries(DIR* d) {
  std::vector<DirEntry> out;
  for (;;) {
    // readdir returns null both at the end and on error, so errno is cleared first to tell the two
    // apart.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) {
        const int err = errno;
        ::closedir(d);
        // This failure came while reading, so opening and not_found are both false.
        return ListFailure{false, false, os_error_text(err), err};
      }
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry{std::string(name), FileKind::Other};
    switch (e->d_type) {
      case DT_REG:
        entry.kind = FileKind::Regular;
        break;
      case DT_DIR:
        entry.kind = FileKind::Directory;
        break;
      case DT_LNK:
        entry.kind = FileKind::Link;
        break;
      // Some file systems leave d_type unset. fstatat without following links then supplies the
      // kind, and a failed call leaves Other.
      case DT_UNKNOWN: {
        struct stat st;
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
          entry.kind = info_from(st).kind;
        break;
      }
      // FIFOs, sockets and devices stay Other.
      default:
        break;
    }
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  return out;
}

}  // namespace

std::variant<std::vector<DirEntry>, ListFailure> list_directory(const std::filesystem::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    const int err = errno;
    return ListFailure{true, err == ENOENT, os_error_text(err), err};
  }
  return read_entries(d);
}

std::variant<std::vector<DirEntry>, ListFailure> list_open_directory(UniqueFd dir) {
  // fdopendir takes over the descriptor only on success. On failure `dir` still owns it and closes
  // it.
  DIR* d = ::fdopendir(dir.get());
  if (d == nullptr) {
    const int err = errno;
    return ListFailure{true, err == ENOENT, os_error_text(err), err};
  }
  (void)dir.release();  // the listing owns the descriptor now
  return read_entries(d);
}

}  // namespace ts::platform
