#include "shell/http_cookies.h"

#include "platform/durable_file.h"
#include "platform/file_system.h"
#include "platform/safe_file.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>

namespace ts::shell {

namespace {

// Far above what any server of ours sets; a larger file is not ours and is left alone.
constexpr std::uint64_t kMaxCookieFileBytes = 4u << 20;

constexpr std::string_view kHeader =
    "# Tessary: cookies of the page's HTTP requests. Written by the program; do not edit.\n";
constexpr std::string_view kHttpOnlyMark = "#HttpOnly_";

std::int64_t seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The expiry of one cookie line, or nothing for a line that is not a cookie.
std::optional<std::int64_t> expiry_of(std::string_view line) {
  if (line.starts_with('#') && !line.starts_with(kHttpOnlyMark)) return std::nullopt;
  std::size_t fields = 1;
  std::string_view expiry;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= line.size(); ++i) {
    if (i < line.size() && line[i] != '\t') continue;
    if (fields == 5) expiry = line.substr(start, i - start);
    if (i < line.size()) ++fields;
    start = i + 1;
  }
  if (fields != 7 || line.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(expiry.data(), expiry.data() + expiry.size(), value);
  if (ec != std::errc() || end != expiry.data() + expiry.size()) return std::nullopt;
  return value;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) out.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

std::string lasting_cookies(const std::vector<std::string>& lines, std::int64_t now) {
  std::string out(kHeader);
  for (const auto& line : lines) {
    const auto expiry = expiry_of(line);
    // 0 is a session cookie's expiry.
    if (!expiry || *expiry <= now) continue;
    out += line;
    out += '\n';
  }
  return out;
}

CookieFile::CookieFile(std::filesystem::path file) : file_(std::move(file)) {}

void CookieFile::load(platform::HttpCookieJar& jar) {
  std::lock_guard lock(mutex_);
  written_.clear();
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(file_, ec))) return;
  auto read = platform::read_regular_file(file_, kMaxCookieFileBytes);
  if (auto* failure = std::get_if<platform::ReadFailure>(&read)) {
    std::fprintf(
        stderr, "cannot read the HTTP cookies of %s: %s\n", file_.c_str(),
        failure->cause.empty() ? "not a regular file of a sound size" : failure->cause.c_str());
    return;
  }
  const std::string& text = std::get<std::string>(read);
  const std::int64_t now = seconds_now();
  const std::string lasting = lasting_cookies(split_lines(text), now);
  jar.add_lines(split_lines(lasting));
  // What the file holds, in the form the jar gives back: a save with nothing changed writes
  // nothing.
  written_ = text == lasting ? lasting_cookies(jar.lines(), now) : std::string();
}

Status CookieFile::save(const platform::HttpCookieJar& jar) {
  std::lock_guard lock(mutex_);
  std::string content = lasting_cookies(jar.lines(), seconds_now());
  if (content == written_) return {};
  auto& files = platform::fs();
  if (auto made = files.create_directories(file_.parent_path()); !made) {
    return fail("cannot create " + file_.parent_path().string() + ": " + made.error());
  }
  Status written = platform::replace_file_durably(
      file_, content, {"creazione: ", "scrittura: ", "sincronizzazione: ", "rinomina: "},
      platform::FileAccess::OwnerOnly);
  if (written) written_ = std::move(content);
  return written;
}

}  // namespace ts::shell
