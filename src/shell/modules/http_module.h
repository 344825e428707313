// The page's HTTP module ("http.request", "http.response", "http.finish", "http.cancel"). Only
// plain http to the hosts of the configured scope (127.0.0.1 and localhost, any port) is allowed,
// decided on the parsed URL; redirects are not followed and proxies from the environment are
// ignored.
//
// One request: `request` checks the scope and starts the transfer on a worker thread, answering a
// request id; `response` answers once the response headers have arrived ({status, statusText,
// headers, url, bodyUrl}); the page then reads the body from `bodyUrl`, an internal URL of the
// app's own scheme backed by a pipe, so each piece reaches the page as it arrives; at the pipe's
// end, `finish` answers whether that was the body's end (false when the connection was cut),
// and the page's read fails when it was not. `cancel`, whenever it comes, or the page
// dropping the body stream, stops the transfer and closes its connection, so the server stops
// working for it.
//
// The requests share one cookie jar, kept across runs in the cookie file (see http_cookies.h); the
// page never sees a Set-Cookie header.
//
// One GET may be asked before the page exists: the one the page makes first thing at its start (the
// model server's health). The module asks it as it starts; when the answer (head and a short body,
// or the failure) has come by the time the page's bridge is made, it goes to the page with the
// bridge
// ("httpEarly"), and the page's first fetch of that URL takes it instead of asking again. It is
// handed to the first page load only; a later load asks for itself.
#pragma once

#include "platform/http_client.h"
#include "shell/context.h"
#include "shell/modules/http_cookies.h"
#include "shell/shell.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace ts::shell {

// True when `url` parses as plain http without credentials to a host of `allow`, any port.
bool http_url_allowed(std::string_view url, const std::vector<HttpOriginPattern>& allow);

class HttpModule : public Module {
 public:
  // `cookie_file`: where the cookies are kept; empty keeps them for the run only. `early_url`: the
  // GET asked as the module starts (above); empty: none.
  explicit HttpModule(std::filesystem::path cookie_file = {}, std::string early_url = {});
  ~HttpModule() override;

  std::string name() const override { return "http"; }
  Status init(App& app) override;
  bool handle(std::string_view command, IpcRequest& request) override;
  std::optional<Stream> open_stream(std::string_view rest) override;
  nlohmann::json bridge_properties() const override;
  void on_event(App& app, RunEvent event) override;

  struct Transfer;

 private:
  void fetch(IpcRequest& request);
  std::shared_ptr<Transfer> find(const nlohmann::json& args);
  void forget(uint64_t rid);
  // After a response that set cookies: the lasting ones go to the cookie file.
  void keep_cookies();
  void start_early();

  std::vector<HttpOriginPattern> allow_;
  std::filesystem::path cookie_path_;
  std::unique_ptr<CookieFile> cookie_file_;
  std::shared_ptr<platform::HttpCookieJar> cookies_;
  std::mutex mutex_;
  std::map<uint64_t, std::shared_ptr<Transfer>> transfers_;
  uint64_t next_rid_ = 1;
  std::string early_url_;
  std::shared_ptr<Transfer> early_;
  std::thread early_thread_;  // runs `early_`; cancelled and joined by the destructor
  std::atomic<bool> early_withdrawn_{false};
};

}  // namespace ts::shell
