// Paths and links on POSIX: the own metadata of an entry (links not followed), the metadata of what
// a path reaches, canonical paths (realpath), and the one set of component-wise path rules of the
// Knowledge store and the structured commands (nothing of those touches the disk):
//  - absolute and plain: starts with "/" and has no ".." component ("." and repeated separators are
//    ignored), the form the page may hand in;
//  - absolute and normal: plain with no "." component either, the form a path is recorded in
//    (normal_path() brings a plain path to it);
//  - A lies under B when B's components are a prefix of A's; strictly under when A is not B.
// Components compare byte for byte.
#pragma once

#include "base/result.h"
#include "platform/unique_fd.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ts::platform {

enum class FileKind { Regular, Directory, Link, Other };

// Identity and change times of a file: equal stamps mean the same file, not written since.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

struct FileInfo {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
  FileStamp stamp;
  bool is_directory() const { return kind == FileKind::Directory; }
  bool is_regular() const { return kind == FileKind::Regular; }
  bool is_link() const { return kind == FileKind::Link; }
};

// Own metadata (lstat). nullopt: the path does not exist (ENOENT, or ENOTDIR on the way).
Result<std::optional<FileInfo>> own_metadata(const std::filesystem::path& path);
// Metadata of what the path reaches, links followed (stat).
Result<std::optional<FileInfo>> followed_metadata(const std::filesystem::path& path);
// Metadata of an open descriptor (fstat).
Result<FileInfo> descriptor_metadata(int fd);

// realpath(3). The failure text is the operating system's; `not_found` tells ENOENT apart.
struct CanonicalFailure {
  std::string text;
  bool not_found = false;
};
std::variant<std::string, CanonicalFailure> canonical_path_ex(const std::string& path);
Result<std::string> canonical_path(const std::string& path);

// Split into components, dropping empty ones and "."; the root is not a component.
std::vector<std::string_view> path_components(std::string_view path);
bool is_absolute_plain(std::string_view path);
bool is_absolute_normal(std::string_view path);
// "/" and the components joined by "/" ("/a/./b//c/" -> "/a/b/c").
std::string normal_path(std::string_view path);
bool lies_under(std::string_view path, std::string_view folder);
bool lies_strictly_under(std::string_view path, std::string_view folder);
// Both absolute or both relative, with the same components ("/a//b/" and "/a/b").
bool same_components(std::string_view a, std::string_view b);

// The text after the last "/" (trailing separators ignored).
std::string_view path_file_name(std::string_view path);
// The final component as a file name: nothing for a path that ends in a separator, or whose last
// component is "." or ".." or absent.
std::optional<std::string_view> final_component(std::string_view path);
// The text after the last dot of the final component; empty when there is no final component, no
// dot, or when the only dot is the name's first character (".pdf").
std::string_view path_extension(std::string_view path);

}  // namespace ts::platform

namespace ts::platform {

struct DirEntry {
  std::string name;
  FileKind kind = FileKind::Other;  // as the listing reports it; links are not followed
};

// Why a listing failed: at opening (`not_found` when the directory does not exist) or while
// reading its entries.
struct ListFailure {
  bool opening = true;
  bool not_found = false;
  std::string cause;
  int error = 0;  // the system's error number behind `cause`
};

// The entries of a directory, without "." and "..", in the order the file system yields them.
std::variant<std::vector<DirEntry>, ListFailure> list_directory(const std::filesystem::path& dir);
// The same for a directory the caller opened (see open_untrusted in platform/safe_file.h).
std::variant<std::vector<DirEntry>, ListFailure> list_open_directory(UniqueFd dir);

}  // namespace ts::platform
