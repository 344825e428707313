// Opening a web address in the user's default handler (the desktop's default browser), without a
// shell and without waiting for the browser to start.
#pragma once

#include "base/result.h"

#include <functional>
#include <string>

namespace ts::platform {

// Hands `url` (an absolute, already validated address) to the default handler. The failure is the
// desktop's own message.
Status open_url(const std::string& url);

// What open_url calls. Replaceable for the whole process so that tests can record the addresses
// instead of starting a browser; returns the previous opener. An empty opener restores the default.
using UrlOpener = std::function<Status(const std::string& url)>;
UrlOpener replace_url_opener(UrlOpener opener);

}  // namespace ts::platform
