/*
 * Keeps one UrlOpener for the whole process behind a mutex, defaulting to GIO's launcher for the
 * address's default application. open_url copies the opener under the lock and calls it outside,
 * so a slow launch never blocks replace_url_opener.
 */
#include "platform/open_url.h"

#include <gio/gio.h>

#include <mutex>
#include <utility>

namespace ts::platform {
namespace {

Status launch_default_for_uri(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  // When GIO gives no message, a fixed text becomes the failure. The GError is freed only after
  // its text has been copied.
  std::string message = error && error->message ? error->message : "Apertura del link non riuscita";
  if (error) g_error_free(error);
  return fail(std::move(message));
}

std::mutex opener_mutex;
UrlOpener& current_opener() {
  static UrlOpener opener = launch_default_for_uri;
  return opener;
}

}  // namespace

UrlOpener replace_url_opener(UrlOpener opener) {
  std::lock_guard lock(opener_mutex);
  if (!opener) opener = launch_default_for_uri;
  // The previous opener is handed back for the caller to restore.
  return std::exchange(current_opener(), std::move(opener));
}

Status open_url(const std::string& url) {
  UrlOpener opener;
  {
    std::lock_guard lock(opener_mutex);
    opener = current_opener();
  }
  return opener(url);
}

}  // namespace ts::platform
