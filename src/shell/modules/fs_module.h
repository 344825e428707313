// The page's read-only file-system module ("fs.…"): exists, read_dir, read_file,
// read_text_file, read_text_files. Every path passes FsScope first: the build-time scope (the
// application's own directories, minus the web view's profile) plus the run-time grants of the
// folder dialog. Work runs on the runtime's blocking pool, never on the GTK thread.
#pragma once

#include "platform/runtime.h"
#include "shell/modules/fs_scope.h"
#include "shell/shell.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ts::shell {

struct AppDirs {
  std::filesystem::path local_data;    // $XDG_DATA_HOME/app.tessary.local
  std::filesystem::path roaming_data;  // $XDG_CONFIG_HOME/app.tessary.local
  std::filesystem::path cache;         // $XDG_CACHE_HOME/app.tessary.local
  std::filesystem::path web_profile() const { return local_data / "EBWebView"; }
  // The HTTP module's cookie store.
  std::filesystem::path cookie_file() const { return local_data / ".cookies"; }
  static AppDirs from_environment();
};

// Largest file the page may read whole.
inline constexpr std::uintmax_t kMaxPageReadBytes = 64ull << 20;
// Most files, and most text, that one read_text_files request answers.
inline constexpr std::size_t kMaxTextBatchFiles = 64;
inline constexpr std::uintmax_t kMaxTextBatchBytes = 8ull << 20;

class FsModule : public Module {
 public:
  FsModule(Runtime& runtime, AppDirs dirs);

  std::string name() const override { return "fs"; }
  bool handle(std::string_view command, IpcRequest& request) override;

  FsScope& scope() { return *scope_; }
  const AppDirs& dirs() const { return dirs_; }

 private:
  void read_text_files(IpcRequest& request);

  Runtime& runtime_;
  AppDirs dirs_;
  std::unique_ptr<FsScope> scope_;
};

// The operations themselves, on an already checked, normalised path (exposed for tests).
namespace fs_ops {
Result<nlohmann::json> read_dir(const std::string& path);
Result<std::string> read_bytes(const std::string& path, std::uintmax_t limit);
// UTF-8 with invalid sequences replaced by U+FFFD and a leading byte-order mark dropped.
std::string decode_utf8_lossy(std::string_view bytes);
bool exists(const std::string& path);

// One file of a read_text_files request: its text, or left out (unreadable, or the batch was
// full before it).
struct TextRead {
  std::string text;
  bool skipped = false;
};
// Length in UTF-16 code units (the page's string length) of valid UTF-8.
std::size_t utf16_length(std::string_view utf8);
// The reply of read_text_files: one line with a JSON array, per file its text's length in UTF-16
// code units or null (left out), then the texts one after the other.
std::string text_batch(const std::vector<TextRead>& reads);
}  // namespace fs_ops

}  // namespace ts::shell
