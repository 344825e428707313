/*
 * Handles the downloads that the application's web view starts. Each download must come from the
 * page's own origin. It gets a Transfer record attached to the WebKit download object, is written
 * to a temporary ".part" file in the download directory, and on success is moved to the first free
 * name there. on_download_started attaches the record and connects three handlers:
 * decide-destination picks the name and the temporary path, failed records the error, and finished
 * either removes the partial file or places it. Only then does the page get one event, carrying
 * the saved path or a failure text.
 */
#include "shell/modules/downloads_module.h"

#include "platform/disk_space.h"
#include "platform/durable_file.h"
#include "platform/file_system.h"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace ts::shell {

namespace {

// More numbered names than anyone keeps of one file; past them the download is given up.
constexpr int kMaxNumbered = 10000;
// The signal handlers find their per-download state as object data under this key rather than
// through the signal's user data.
constexpr const char* kTransferKey = "tessary-transfer";

// Owned by the download object through g_object_set_data_full, so it is deleted by the destroy
// callback when the download is finalized.
struct Transfer {
  App* app = nullptr;
  std::string uri;
  std::filesystem::path dir;
  std::string name;
  // Empty until decide-destination has run; on_finished checks this before removing anything.
  std::filesystem::path temporary;
  // Set by on_failed and read by on_finished, which WebKit emits after "failed".
  bool failed = false;
  std::string failure;  // the web view's text of a failure
};

Transfer* transfer_of(WebKitDownload* download) {
  return static_cast<Transfer*>(g_object_get_data(G_OBJECT(download), kTransferKey));
}

// The page hears how each of its downloads ended; the cause of a failure is Italian.
void report(const Transfer& t, const Result<std::filesystem::path>& outcome) {
  // On success the payload carries "path", otherwise "error", next to the URI and the ok flag.
  nlohmann::json payload = {{"uri", t.uri}, {"ok", outcome.ok()}};
  if (outcome)
    payload["path"] = outcome->string();
  else
    payload["error"] = outcome.error();
  // The replace handler turns invalid UTF-8 in a path or an error text into U+FFFD instead of
  // letting dump throw.
  t.app->emit(std::string(kDownloadFinishedEvent),
              payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The download's size as announced, for telling a full folder from other failures.
std::uint64_t announced_size(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  const guint64 length = response ? webkit_uri_response_get_content_length(response) : 0;
  // WebKit reports 0 when the length is unknown. The largest of the announced length, the received
  // bytes and 1 is taken. For example, no Content-Length and 3 bytes received gives 3; nothing
  // known at all gives 1.
  return std::max<std::uint64_t>({length, webkit_download_get_received_data_length(download), 1});
}

std::string failure_cause(const std::filesystem::path& dir, std::string_view detail,
                          std::uint64_t size) {
  // When the volume cannot be examined, the cause is Other, and the text falls back to the web
  // view's or file system's own detail.
  auto volume = platform::volume_state(dir);
  const auto problem =
      volume ? platform::write_problem(*volume, size) : platform::WriteProblem::Other;
  return download_failure_text(problem, dir, detail);
}

// Returning TRUE stops other handlers of this signal; an unknown download gets FALSE and is left
// to WebKit's default handling.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  Transfer* t = transfer_of(download);
  if (!t) return FALSE;
  // The suggested name may be null. The sanitised name is kept for place_download, while the bytes
  // go to a temporary file, so an unfinished download never sits under its final name.
  t->name = safe_download_name(suggested ? suggested : "");
  t->temporary = platform::temporary_path(t->dir, ".part");
  // WebKit takes the destination as a file URI; the converted string is freed once it has been
  // handed over.
  gchar* uri = g_filename_to_uri(t->temporary.c_str(), nullptr, nullptr);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  if (Transfer* t = transfer_of(download)) {
    t->failed = true;
    // The web view's message is kept so that on_finished can build the page's failure text from
    // it.
    t->failure = error->message;
  }
  // A user cancellation is only kept out of the log; on_finished still reports it to the page as a
  // failure.
  if (!g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    std::fprintf(stderr, "download failed: %s\n", error->message);
  }
}

// Emitted after "failed" too: only a transfer that did not fail is put in place. Either way the
// page hears the end only now, when the file stands under its name or is known not to.
void on_finished(WebKitDownload* download, gpointer) {
  Transfer* t = transfer_of(download);
  if (!t) return;
  if (t->failed) {
    // The partial file is removed and the result of the removal is ignored.
    if (!t->temporary.empty()) (void)platform::fs().remove_file(t->temporary);
    report(*t, fail(failure_cause(t->dir, t->failure, announced_size(download))));
    return;
  }
  // On failure, place_download has already removed the temporary file itself.
  auto placed = place_download(t->temporary, t->dir, t->name);
  if (!placed) {
    std::fprintf(stderr, "download not saved: %s\n", placed.error().c_str());
    report(*t, fail(failure_cause(t->dir, placed.error(), announced_size(download))));
    return;
  }
  report(*t, placed);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* app = static_cast<App*>(data);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // Downloads from another web view, without a URI or outside the page's origin are cancelled
  // before any handler is connected, so the page hears nothing of them.
  if (webkit_download_get_web_view(download) != app->web_view() || !uri || !is_page_download(uri)) {
    // Only the first 200 bytes of the URI reach the log.
    std::string shown = uri ? std::string(uri).substr(0, 200) : std::string();
    std::fprintf(stderr, "download refused: %s\n", shown.c_str());
    webkit_download_cancel(download);
    return;
  }
  auto* t = new Transfer;
  t->app = app;
  t->uri = uri;
  // The directory is chosen once, when the download starts, and used for both the temporary file
  // and the final name.
  t->dir = download_directory();
  g_object_set_data_full(G_OBJECT(download), kTransferKey, t,
                         [](gpointer p) { delete static_cast<Transfer*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

void DownloadsModule::on_event(App& app, RunEvent event) {
  // Connects only at Ready and only when a web view exists; &app is the handler's user data, so
  // the App must outlive the web context.
  if (event != RunEvent::Ready || !app.web_view()) return;
  g_signal_connect(webkit_web_view_get_context(app.web_view()), "download-started",
                   G_CALLBACK(on_download_started), &app);
}

bool is_page_download(std::string_view uri) {
  // A blob URL carries its creator's origin after the prefix. Requiring a '/' right after kOrigin
  // refuses a longer host that merely begins with kOrigin's text.
  if (uri.starts_with("blob:")) uri.remove_prefix(5);
  return uri.starts_with(kOrigin) && uri.size() > kOrigin.size() && uri[kOrigin.size()] == '/';
}

std::string safe_download_name(std::string_view suggested) {
  std::string name(suggested);
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  // Leading dots are stripped after the slashes are replaced. For example, "../x" becomes ".._x"
  // and then "_x"; "..." becomes empty and so "download".
  name.erase(0, name.find_first_not_of('.'));
  return name.empty() ? "download" : name;
}

std::string numbered_download_name(std::string_view name, int n) {
  if (n == 0) return std::string(name);
  const auto dot = name.rfind('.');
  // A dot at index 0 is not taken as an extension. For example, ("report.tar.gz", 2) gives
  // "report.tar (2).gz", and ("README", 1) gives "README (1)".
  const bool has_extension = dot != std::string_view::npos && dot > 0;
  std::string stem(has_extension ? name.substr(0, dot) : name);
  std::string extension(has_extension ? name.substr(dot) : std::string_view());
  return stem + " (" + std::to_string(n) + ")" + extension;
}

std::string download_failure_text(platform::WriteProblem problem, const std::filesystem::path& dir,
                                  std::string_view detail) {
  switch (problem) {
    case platform::WriteProblem::ReadOnly:
      return "la cartella " + dir.string() + " è di sola lettura";
    case platform::WriteProblem::Full:
      return "spazio esaurito nella cartella " + dir.string();
    case platform::WriteProblem::Other:
      break;
  }
  // Other, and any value outside the switch, falls through to the text that carries the detail.
  return "impossibile scrivere nella cartella " + dir.string() + ": " + std::string(detail);
}

std::filesystem::path download_directory() {
  std::filesystem::path home = g_get_home_dir();
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // The XDG download folder is tried first, then ~/Downloads. An unset XDG entry becomes an empty
  // path, which is not absolute and is skipped. If neither can be created as a directory, the home
  // directory is used.
  for (const std::filesystem::path& candidate :
       {std::filesystem::path(xdg ? xdg : ""), home / "Downloads"}) {
    if (!candidate.is_absolute()) continue;
    std::error_code ec;
    if (platform::fs().create_directories(candidate) &&
        std::filesystem::is_directory(candidate, ec)) {
      return candidate;
    }
  }
  return home;
}

Result<std::filesystem::path> place_download(const std::filesystem::path& temporary,
                                             const std::filesystem::path& dir,
                                             std::string_view name) {
  // Tries the name itself, then "name (1)" and so on up to kMaxNumbered - 1.
  for (int n = 0; n < kMaxNumbered; ++n) {
    std::filesystem::path target = dir / numbered_download_name(name, n);
    // A value of false means the target exists and it is kept, so the next number is tried. An
    // error ends the loop at once and removes the temporary file.
    auto moved = platform::fs().rename_no_replace(temporary, target);
    if (!moved) {
      (void)platform::fs().remove_file(temporary);
      return fail(target.string() + ": " + moved.error());
    }
    if (*moved) return target;
  }
  (void)platform::fs().remove_file(temporary);
  // Reached only when every number up to the limit was taken; the temporary file has just been
  // removed.
  return fail(std::string(name) + ": every numbered name is taken");
}

}  // namespace ts::shell
