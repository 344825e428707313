/*
 * Answers the page's file-system commands read_dir, read_text_file, read_file and exists. handle
 * validates the `path` argument on the calling thread, then posts the work to the runtime's
 * blocking pool. There the path is checked against the scope, and the fs_ops routine runs on the
 * checked result. The scope is built once from the application's own directories, with the web
 * view profile and cookie file forbidden. Directory and file reads open with link following
 * refused.
 */
#include "shell/fs_module.h"

#include "base/base64.h"
#include "platform/dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ts::shell {

using nlohmann::json;

AppDirs AppDirs::from_environment() {
  return {platform::local_data_dir(), platform::roaming_data_dir(), platform::cache_dir()};
}

namespace fs_ops {
namespace {

std::string error_text(int err) {
  return std::strerror(err);
}

// Opens a path whose links were already resolved, refusing any link that appears in between (so a
// component swapped for a link after the scope check cannot lead elsewhere).
int open_no_links(const std::string& path, int flags) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  // RESOLVE_NO_SYMLINKS fails the open if any component of the path is a link.
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  int fd = static_cast<int>(syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
  // When openat2 is missing (ENOSYS) or refused (EPERM), a plain open with O_NOFOLLOW still
  // rejects a link as the last component.
  if (fd < 0 && (errno == ENOSYS || errno == EPERM))
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
  return fd;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view in) {
  if (in.starts_with("\xEF\xBB\xBF")) in.remove_prefix(3);
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  size_t n = in.size(), i = 0;
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t len = 0;
    // lo and hi bound the second byte: E0 needs A0 or more and F0 needs 90 or more to exclude
    // overlong forms, ED stops at 9F to exclude surrogates, and F4 stops at 8F to stay at or below
    // U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
      len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // Bytes 80..C1 and F5..FF never begin a valid sequence, and each becomes one U+FFFD.
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Maximal subpart: replace the longest valid prefix of a broken sequence with one U+FFFD.
    size_t k = 1;
    while (k < len && i + k < n) {
      unsigned char b = s[i + k];
      unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (b < l || b > h) break;
      ++k;
    }
    if (k == len) {
      out.append(in.substr(i, len));
    } else {
      out += kReplacement;
    }
    // Advancing by k, not len, leaves the byte that broke the sequence to be read afresh: E2 82 41
    // gives one U+FFFD, then "A".
    i += k;
  }
  return out;
}

Result<json> read_dir(const std::string& path) {
  int fd = open_no_links(path, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return fail("failed to read directory " + path + ": " + error_text(errno));
  DIR* dir = fdopendir(fd);
  if (!dir) {
    int err = errno;
    ::close(fd);
    return fail("failed to read directory " + path + ": " + error_text(err));
  }
  json entries = json::array();
  // readdir returns null both at the end and on error; resetting errno here tells the two apart
  // afterwards.
  errno = 0;
  while (dirent* e = readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    // Some file systems report no type. fstatat on the directory's descriptor, not following
    // links, fills it in; if that fails, all three flags are false.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(st.st_mode)   ? DT_DIR
               : S_ISREG(st.st_mode) ? DT_REG
               : S_ISLNK(st.st_mode) ? DT_LNK
                                     : DT_UNKNOWN;
      }
    }
    entries.push_back({{"name", decode_utf8_lossy(name)},
                       {"isDirectory", type == DT_DIR},
                       {"isFile", type == DT_REG},
                       {"isSymlink", type == DT_LNK}});
  }
  int err = errno;
  closedir(dir);
  if (err) return fail("failed to read directory " + path + ": " + error_text(err));
  return entries;
}

Result<std::string> read_bytes(const std::string& path, std::uintmax_t limit) {
  // Non-blocking open, so that a FIFO in a granted folder cannot hang the reader.
  int fd = open_no_links(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return fail("failed to open file " + path + ": " + error_text(errno));
  struct stat st {};
  // The type is checked on the open descriptor, so it describes the very file that will be read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("failed to open file " + path + ": not a regular file");
  }
  if (static_cast<std::uintmax_t>(st.st_size) > limit) {
    ::close(fd);
    return fail("file too large: " + path);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string data;
  data.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  // The buffer starts at the size fstat reported and, while below the limit, grows by 64 KiB up to
  // limit + 1. A file that grew past the limit since fstat therefore shows one byte too many; e.g.
  // limit 100 with 50 reported grows the buffer to 101.
  for (;;) {
    if (got == data.size()) {
      if (data.size() >= limit) break;
      data.resize(std::min<std::uintmax_t>(limit + 1, data.size() + 65536));
    }
    ssize_t r = ::read(fd, data.data() + got, data.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      int err = errno;
      ::close(fd);
      return fail("failed to read file " + path + ": " + error_text(err));
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  if (got > limit) return fail("file too large: " + path);
  data.resize(got);
  return data;
}

bool exists(const std::string& path) {
  struct stat st {};
  // lstat counts a symbolic link itself, so a dangling link still exists.
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace fs_ops

namespace {

// The application's own directories, except the web view's profile and the HTTP cookies: the
// page sees neither the web view's storage nor the cookies that its responses never show it.
std::unique_ptr<FsScope> build_time_scope(const AppDirs& dirs) {
  std::vector<Grant> allowed, forbidden;
  for (const auto& dir : {dirs.roaming_data, dirs.local_data, dirs.cache}) {
    if (auto p = normalize_absolute(dir.string())) allowed.push_back({*p, GrantKind::Recursive});
  }
  if (auto p = normalize_absolute(dirs.web_profile().string())) {
    forbidden.push_back({*p, GrantKind::Recursive});
  }
  if (auto p = normalize_absolute(dirs.cookie_file().string())) {
    forbidden.push_back({*p, GrantKind::File});
  }
  return std::make_unique<FsScope>(std::move(allowed), std::move(forbidden));
}

}  // namespace

FsModule::FsModule(Runtime& runtime, AppDirs dirs)
    : runtime_(runtime), dirs_(std::move(dirs)), scope_(build_time_scope(dirs_)) {}

bool FsModule::handle(std::string_view command, IpcRequest& request) {
  using Op = Result<json> (*)(const std::string&);
  Op op = nullptr;
  if (command == "read_dir") {
    op = [](const std::string& p) { return fs_ops::read_dir(p); };
  } else if (command == "read_text_file") {
    op = [](const std::string& p) -> Result<json> {
      auto bytes = fs_ops::read_bytes(p, kMaxPageReadBytes);
      if (!bytes) return bytes.pass_on();
      return json(fs_ops::decode_utf8_lossy(*bytes));
    };
  } else if (command == "read_file") {
    op = [](const std::string& p) -> Result<json> {
      auto bytes = fs_ops::read_bytes(p, kMaxPageReadBytes);
      if (!bytes) return bytes.pass_on();
      return json(base64_encode(*bytes));
    };
  } else if (command == "exists") {
    op = [](const std::string& p) -> Result<json> { return json(fs_ops::exists(p)); };
  } else {
    return false;
  }
  auto path = request.args.find("path");
  if (path == request.args.end() || !path->is_string()) {
    request.reply.reject("invalid args `path` for command `" + std::string(command) +
                         "`: expected a string");
    return true;
  }
  // The scope check runs on the pool thread, right before the operation, and the operation
  // receives the checked path rather than the page's text.
  asio::post(runtime_.blocking_pool(), [this, op, page_path = path->get<std::string>(),
                                        reply = std::move(request.reply)]() mutable {
    auto checked = scope_->check(page_path);
    if (!checked) return reply.reject(checked.error());
    auto result = op(*checked);
    if (!result) return reply.reject(result.error());
    // Output is compact, and invalid UTF-8 in a string is replaced instead of making dump throw.
    reply.resolve(result->dump(-1, ' ', false, json::error_handler_t::replace));
  });
  return true;
}

}  // namespace ts::shell
