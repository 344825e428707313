// The page's HTTP module ("plugin:http|fetch", "fetch_send", "fetch_end", "fetch_cancel"). Only
// plain http to the hosts of the configured scope (127.0.0.1 and localhost, any port) is allowed,
// decided on the parsed URL; redirects are not followed and proxies from the environment are
// ignored.
//
// One request: `fetch` checks the scope and starts the transfer on a worker thread, answering a
// request id; `fetch_send` answers once the response headers have arrived ({status, statusText,
// headers, url, bodyUrl}); the page then reads the body from `bodyUrl`, an internal URL of the
// app's own scheme backed by a pipe, so each piece reaches the page as it arrives; at the pipe's
// end, `fetch_end` answers whether that was the body's end (false when the connection was cut),
// and the page's read fails when it was not. `fetch_cancel`, whenever it comes, or the page
// dropping the body stream, stops the transfer and closes its connection, so the server stops
// working for it.
//
// The requests share one cookie jar, kept across runs in the cookie file (see http_cookies.h); the
// page never sees a Set-Cookie header.
#pragma once

#include "platform/http_client.h"
#include "shell/context.h"
#include "shell/http_cookies.h"
#include "shell/shell.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace ts::shell {

// True when `url` parses as plain http without credentials to a host of `allow`, any port.
bool http_url_allowed(std::string_view url, const std::vector<HttpOriginPattern>& allow);

class HttpModule : public Module {
 public:
  // `cookie_file`: where the cookies are kept; empty keeps them for the run only.
  explicit HttpModule(std::filesystem::path cookie_file = {});
  ~HttpModule() override;

  std::string name() const override { return "http"; }
  Status init(App& app) override;
  bool handle(std::string_view command, IpcRequest& request) override;
  std::optional<Stream> open_stream(std::string_view rest) override;

  struct Transfer;

 private:
  void fetch(IpcRequest& request);
  std::shared_ptr<Transfer> find(const nlohmann::json& args);
  void forget(uint64_t rid);
  // After a response that set cookies: the lasting ones go to the cookie file.
  void keep_cookies();

  std::vector<HttpOriginPattern> allow_;
  std::filesystem::path cookie_path_;
  std::unique_ptr<CookieFile> cookie_file_;
  std::shared_ptr<platform::HttpCookieJar> cookies_;
  std::mutex mutex_;
  std::map<uint64_t, std::shared_ptr<Transfer>> transfers_;
  uint64_t next_rid_ = 1;
};

}  // namespace ts::shell
