/*
 * Keeps the fs module's folder grants across runs in one JSON file under the roaming directory.
 * init finds the fs module and has restore read the file's "allowed_paths" and
 * "forbidden_patterns" into the grant list, then save once. After that, every change of the list
 * saves it again through on_change. Each save serialises the whole list under write_mutex_ and
 * replaces the file through a temporary file beside it, renamed over it, so the file is never seen
 * half-written.
 */
#include "shell/persisted_scope.h"

#include "shell/fs_module.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace ts::shell {

using nlohmann::json;

namespace {

// Sixteen random bytes as 32 lowercase hex digits. The loop retries short reads until every byte
// is filled.
std::string random_suffix() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t r = getrandom(bytes + got, sizeof bytes - got, 0);
    if (r > 0) got += static_cast<size_t>(r);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    // High nibble first: the byte 0xa7 gives 'a' then '7'.
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

// Loops because write may take only part of the data. A write interrupted by a signal (EINTR) is
// retried; any other error returns its message and leaves the rest unwritten.
Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t w = ::write(fd, data.data(), data.size());
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return fail(std::strerror(errno));
    data.remove_prefix(static_cast<size_t>(w));
  }
  return {};
}

}  // namespace

// The temporary file lives in the same directory as the target so that rename replaces the target
// within one filesystem. The directory is created if needed and limited to its owner.
Status replace_file_atomically(const std::filesystem::path& file, std::string_view content) {
  const auto dir = file.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("cannot create " + dir.string() + ": " + ec.message());
  ::chmod(dir.c_str(), 0700);
  const auto tmp = dir / (".tmp-" + random_suffix());
  // O_EXCL fails rather than reuse an existing file under the random name, and 0600 keeps the
  // contents to the owner.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot create " + tmp.string() + ": " + std::strerror(errno));
  Status s = write_all(fd, content);
  // Each step runs only after the earlier ones succeeded. close always runs, but its error counts
  // only when nothing failed before, so the first error is the one reported.
  if (s && ::fsync(fd) != 0) s = fail(std::string("fsync: ") + std::strerror(errno));
  if (::close(fd) != 0 && s) s = fail(std::string("close: ") + std::strerror(errno));
  if (s && ::rename(tmp.c_str(), file.c_str()) != 0) {
    s = fail("cannot rename to " + file.string() + ": " + std::strerror(errno));
  }
  // On any failure the temporary file is removed and the target keeps its old contents.
  if (!s) {
    ::unlink(tmp.c_str());
    return s;
  }
  // Syncing the directory makes the rename itself durable. Its failure is ignored, since the new
  // file is already in place.
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

PersistedScopeModule::PersistedScopeModule(std::filesystem::path roaming_dir)
    : file_(std::move(roaming_dir) / kPersistedScopeFile) {}

// Needs the fs module registered before this one, as Builder::build initialises modules in
// registration order.
Status PersistedScopeModule::init(App& app) {
  auto* fs = app.module<FsModule>("fs");
  if (!fs) return fail("the fs module must be registered first");
  GrantList& grants = fs->scope().grants();
  restore(grants);
  // Connected only after restore, so the grants restore adds do not each trigger a save. The
  // callback keeps `this` and `grants` by reference, so both must outlive the notifications.
  grants.on_change([this, &grants] {
    if (auto s = save(grants); !s) {
      std::fprintf(stderr, "cannot save the folder grants: %s\n", s.error().c_str());
    }
  });
  return {};
}

void PersistedScopeModule::restore(GrantList& grants) {
  // The grants file itself is forbidden first, so no allowed grant can reach the file that stores
  // them.
  if (auto self = normalize_absolute(file_.string())) grants.forbid({*self, GrantKind::File});
  std::ifstream in(file_, std::ios::binary);
  if (in) {
    std::stringstream buf;
    buf << in.rdbuf();
    // Parsing with exceptions off: malformed text gives a discarded value, which is not an object,
    // so both lists come out empty.
    json doc = json::parse(buf.str(), nullptr, false);
    auto list = [&](const char* key) {
      std::vector<Grant> out;
      // A non-object document, a missing key or a non-array value gives an empty list. Entries
      // that are not strings, or that fail to decode, are skipped one by one.
      if (!doc.is_object() || !doc.contains(key) || !doc[key].is_array()) return out;
      for (const auto& p : doc[key]) {
        if (!p.is_string()) continue;
        if (auto g = decode_grant_pattern(p.get<std::string>())) out.push_back(std::move(*g));
      }
      return out;
    };
    for (auto& g : list("allowed_paths")) grants.allow(std::move(g));
    for (auto& g : list("forbidden_patterns")) grants.forbid(std::move(g));
  }
  // Saved even when no file was read, so the file exists and holds only the entries that decoded.
  if (auto s = save(grants); !s) {
    std::fprintf(stderr, "cannot save the folder grants: %s\n", s.error().c_str());
  }
}

// The lock makes concurrent saves take turns, so the file left on disk is the one from the last
// save to take it.
Status PersistedScopeModule::save(const GrantList& grants) {
  std::lock_guard lock(write_mutex_);
  json doc = {{"allowed_paths", json::array()}, {"forbidden_patterns", json::array()}};
  for (const auto& g : grants.allowed()) doc["allowed_paths"].push_back(encode_grant_pattern(g));
  for (const auto& g : grants.forbidden()) {
    doc["forbidden_patterns"].push_back(encode_grant_pattern(g));
  }
  // Indented by two spaces; invalid UTF-8 in a pattern is replaced instead of making dump throw.
  return replace_file_atomically(file_, doc.dump(2, ' ', false, json::error_handler_t::replace));
}

}  // namespace ts::shell
