// Downloads of the web view. The page saves files it generates (an exported chat history: a link to
// a blob: address of its own with a file name) as a browser would, without a dialog: into the
// user's download folder, under the suggested name made safe and, when that name is taken, with a
// number before the extension ("chat (1).json"). The bytes go to a hidden temporary file that is
// renamed into place only once complete, so a half-written file never carries the name. Any
// download that the page's own origin did not start is refused. When one of the page's downloads
// ends, the page hears it: the event "download-finished" with {uri, ok: true, path} once the file
// stands under its name, or {uri, ok: false, error} with the cause in Italian.
#pragma once

#include "base/result.h"
#include "platform/disk_space.h"
#include "shell/shell.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace ts::shell {

inline constexpr std::string_view kDownloadFinishedEvent = "download-finished";

class DownloadsModule : public Module {
 public:
  std::string name() const override { return "downloads"; }
  bool handle(std::string_view, IpcRequest&) override { return false; }
  void on_event(App& app, RunEvent event) override;
};

// Whether a download of `uri` comes from the page: a blob: address of the app's origin, or the
// origin itself.
bool is_page_download(std::string_view uri);

// The suggested name without "/" (each becomes "_") and without leading dots; "download" when
// nothing remains.
std::string safe_download_name(std::string_view suggested);

// `name` for 0, else "stem (n).ext" (the extension being what follows the last dot).
std::string numbered_download_name(std::string_view name, int n);

// The cause of a download that could not be written into `dir`, in Italian: the folder is
// read-only, full, or `detail` (the failure's own text) says why.
std::string download_failure_text(platform::WriteProblem problem, const std::filesystem::path& dir,
                                  std::string_view detail);

// The XDG download folder when configured, else ~/Downloads, else the home folder; the first two
// are created when missing.
std::filesystem::path download_directory();

// Moves the finished temporary to `dir`/`name`, or to the first numbered name that is free; never
// replaces a file. Answers the path it took; on failure the temporary is removed.
Result<std::filesystem::path> place_download(const std::filesystem::path& temporary,
                                             const std::filesystem::path& dir,
                                             std::string_view name);

}  // namespace ts::shell
