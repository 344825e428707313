// The cookies of the page's HTTP requests across runs. The HTTP module's cookie jar is filled from
// its file (".cookies" in the local data directory, see AppDirs) at start-up, and the file is
// written again whenever a response has changed the cookies that outlive the session: durably (a
// temporary renamed into place) and readable by its owner alone. Session cookies (those without an
// expiry) end with the run and expired ones are dropped, as a browser does. Cookie values are the
// servers' secrets: nothing here writes them anywhere but to that file.
//
// The file holds one cookie a line, tab-separated: domain ("#HttpOnly_" in front for a cookie
// hidden from scripts), "TRUE" when subdomains match, path, "TRUE" for secure connections only,
// expiry in seconds since 1970, name, value. Lines starting "#" otherwise are comments.
#pragma once

#include "base/result.h"
#include "platform/http_client.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ts::shell {

// The cookie lines among `lines` that are still valid at `now` (seconds since 1970) and outlive
// the session, as the file holds them (a comment first, a line break after each cookie).
std::string lasting_cookies(const std::vector<std::string>& lines, std::int64_t now);

class CookieFile {
 public:
  explicit CookieFile(std::filesystem::path file);

  // Puts the lasting cookies of the file into `jar`. A missing file gives none; an unreadable one
  // too, with one line on standard error.
  void load(platform::HttpCookieJar& jar);
  // Writes the jar's lasting cookies in place of the file's when they differ from what the file
  // holds. Safe from any thread.
  Status save(const platform::HttpCookieJar& jar);

  const std::filesystem::path& path() const { return file_; }

 private:
  std::filesystem::path file_;
  std::mutex mutex_;
  std::string written_;  // what the file holds, as last read or written
};

}  // namespace ts::shell
