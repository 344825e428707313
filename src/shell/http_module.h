// The page's HTTP module ("plugin:http|fetch", "fetch_send", "fetch_cancel"). Only plain http to
// the hosts of the configured scope (127.0.0.1 and localhost, any port) is allowed, decided on the
// parsed URL; redirects are not followed and proxies from the environment are ignored.
//
// One request: `fetch` checks the scope and starts libcurl on a worker thread, answering a request
// id; `fetch_send` answers once the response headers have arrived ({status, statusText, headers,
// url, bodyUrl}); the page then reads the body from `bodyUrl`, an internal URL of the app's own
// scheme backed by a pipe, so each piece reaches the page as it arrives. `fetch_cancel`, or the
// page dropping the body stream, stops the transfer.
#pragma once

#include "shell/context.h"
#include "shell/shell.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace ts::shell {

// True when `url` parses as plain http without credentials to a host of `allow`, any port.
bool http_url_allowed(std::string_view url, const std::vector<HttpOriginPattern>& allow);

class HttpModule : public Module {
 public:
  HttpModule();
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

  std::vector<HttpOriginPattern> allow_;
  std::mutex mutex_;
  std::map<uint64_t, std::shared_ptr<Transfer>> transfers_;
  uint64_t next_rid_ = 1;
};

}  // namespace ts::shell
