#include "shell/modules/fs_module.h"

#include "base/base64.h"
#include "base/os_error.h"
#include "base/text.h"
#include "platform/dirs.h"
#include "platform/paths.h"
#include "platform/safe_file.h"

namespace ts::shell {

using nlohmann::json;

AppDirs AppDirs::from_environment() {
  return {platform::local_data_dir(), platform::roaming_data_dir(), platform::cache_dir()};
}

namespace fs_ops {

// The page's paths reach here with their links already resolved (FsScope), so no component may be
// a link: one swapped in after the scope check cannot lead elsewhere.

std::string decode_utf8_lossy(std::string_view in) {
  if (in.starts_with("\xEF\xBB\xBF")) in.remove_prefix(3);
  return lossy_utf8(in);
}

Result<json> read_dir(const std::string& path) {
  auto opened = platform::open_untrusted(path, platform::LinkRule::NoneAnywhere, true);
  if (!opened.fd.valid())
    return fail("failed to read directory " + path + ": " + os_error_description(opened.error));
  auto listing = platform::list_open_directory(std::move(opened.fd));
  if (const auto* failure = std::get_if<platform::ListFailure>(&listing))
    return fail("failed to read directory " + path + ": " + os_error_description(failure->error));
  json entries = json::array();
  for (const auto& e : std::get<std::vector<platform::DirEntry>>(listing)) {
    entries.push_back({{"name", decode_utf8_lossy(e.name)},
                       {"isDirectory", e.kind == platform::FileKind::Directory},
                       {"isFile", e.kind == platform::FileKind::Regular},
                       {"isSymlink", e.kind == platform::FileKind::Link}});
  }
  return entries;
}

Result<std::string> read_bytes(const std::string& path, std::uintmax_t limit) {
  // Non-blocking open, so that a FIFO in a granted folder cannot hang the reader.
  auto opened = platform::open_untrusted(path, platform::LinkRule::NoneAnywhere);
  if (!opened.fd.valid())
    return fail("failed to open file " + path + ": " + os_error_description(opened.error));
  auto info = platform::descriptor_metadata(opened.fd.get());
  if (!info || !info->is_regular())
    return fail("failed to open file " + path + ": not a regular file");
  if (info->size > limit) return fail("file too large: " + path);
  auto data = platform::read_capped(opened.fd.get(), limit + 1);
  if (!data) return fail("failed to read file " + path + ": " + data.error());
  if (data->size() > limit) return fail("file too large: " + path);
  return std::move(*data);
}

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++units;
    if (c >= 0xF0) ++units;
  }
  return units;
}

std::string text_batch(const std::vector<TextRead>& reads) {
  json head = json::array();
  std::size_t size = 0;
  for (const auto& r : reads) {
    if (r.skipped)
      head.push_back(nullptr);
    else
      head.push_back(utf16_length(r.text));
    size += r.text.size();
  }
  std::string out = head.dump(-1, ' ', false, json::error_handler_t::replace);
  out.reserve(out.size() + 1 + size);
  out += '\n';
  for (const auto& r : reads) out += r.text;
  return out;
}

bool exists(const std::string& path) {
  auto own = platform::own_metadata(path);
  return own && own->has_value();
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

// Several text files read in one request: one reply of many kilobytes crosses to the page for far
// less than as many replies of their own. Files are read in order until the batch holds
// kMaxTextBatchBytes. A file that cannot be read, and every file after the batch is full, is left
// out: the page reads it by itself and meets the very refusal read_text_file gives.
void FsModule::read_text_files(IpcRequest& request) {
  auto paths = request.args.find("paths");
  std::vector<std::string> page_paths;
  bool valid = paths != request.args.end() && paths->is_array() && !paths->empty() &&
               paths->size() <= kMaxTextBatchFiles;
  if (valid) {
    for (const auto& p : *paths) {
      valid = valid && p.is_string();
      if (valid) page_paths.push_back(p.get<std::string>());
    }
  }
  if (!valid) {
    request.reply.reject("invalid args `paths` for command `read_text_files`: expected 1 to " +
                         std::to_string(kMaxTextBatchFiles) + " strings");
    return;
  }
  runtime_.post_blocking([this, page_paths = std::move(page_paths),
                          reply = std::move(request.reply)]() mutable {
    std::vector<fs_ops::TextRead> reads(page_paths.size());
    std::uintmax_t held = 0;
    for (std::size_t i = 0; i < page_paths.size(); ++i) {
      auto& r = reads[i];
      if (held >= kMaxTextBatchBytes) {
        r.skipped = true;
        continue;
      }
      auto checked = scope_->check(page_paths[i]);
      auto bytes = checked ? fs_ops::read_bytes(*checked, kMaxPageReadBytes) : checked.pass_on();
      if (!bytes) {
        r.skipped = true;
        continue;
      }
      r.text = fs_ops::decode_utf8_lossy(*bytes);
      held += r.text.size();
    }
    reply.resolve(json(fs_ops::text_batch(reads)).dump());
  });
}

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
  } else if (command == "read_text_files") {
    read_text_files(request);
    return true;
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
  runtime_.post_blocking(
      [this, op, page_path = path->get<std::string>(), reply = std::move(request.reply)]() mutable {
        auto checked = scope_->check(page_path);
        if (!checked) return reply.reject(checked.error());
        auto result = op(*checked);
        if (!result) return reply.reject(result.error());
        reply.resolve(result->dump(-1, ' ', false, json::error_handler_t::replace));
      });
  return true;
}

}  // namespace ts::shell
