// One request of the page's HTTP module, run on a worker thread of its own: the request goes to the
// loopback server through the HTTP client, the response head becomes the answer to "http.response",
// the body is written into a pipe whose read end the page streams from (the transfer pauses while
// the pipe is full), and whether it arrived whole becomes the answer to "http.finish". Shared
// between the module (the page's commands) and the worker under `mutex`.
#pragma once

#include "base/ipc.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "shell/modules/http_module.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ts::shell {

// The longest body of the early request (http_module.h) that is kept to be handed to the page.
inline constexpr std::size_t kEarlyBodyLimit = 64 * 1024;

// How long a finished body waits for the page to open it.
inline constexpr auto kBodyOpenTimeout = std::chrono::seconds(60);
// How long the outcome of a body the page opened waits for the page to ask for it ("http.finish"):
// the page reads what is left in the pipe in moments, unless it stopped reading.
inline constexpr auto kBodyEndTimeout = std::chrono::minutes(10);

struct HttpModule::Transfer {
  using json = nlohmann::json;

  uint64_t rid = 0;
  std::string token;
  std::string url;
  std::string method;
  std::vector<std::string> headers;
  std::optional<std::string> body;
  std::shared_ptr<platform::HttpCookieJar> cookies;
  // Set: the body is kept in `kept_body` rather than written to a pipe (the early request, made
  // before there is a page to read one); a longer body cancels the transfer.
  std::optional<std::size_t> keep_body_up_to;
  std::string kept_body;

  std::mutex mutex;
  std::atomic<bool> cancelled{false};
  platform::HttpTransfer* waker = nullptr;  // set while the worker runs; guarded by `mutex`

  // What "http.response" answers, once known.
  bool head_known = false;
  json head;               // on success
  std::string head_error;  // on failure
  std::optional<Reply> send_reply;
  bool delivered = false;

  // The body pipe: the page's stream reads `read_fd` (handed over once); the worker writes.
  PipeEnd read_fd;
  PipeEnd write_fd;
  bool body_opened = false;
  bool finished = false;
  // Set before the worker closes its end of the pipe: whether the body arrived whole. The pipe can
  // only end; the page asks this ("http.finish") once it has read to the end.
  bool ended = false;
  bool ended_whole = false;
  std::chrono::steady_clock::time_point finished_at;

  ~Transfer();

  // The worker: runs the request to its end, then closes the body.
  void run();
  // Any thread: stops the worker at once.
  void cancel();
  // Answers "http.response" when both the head and its reply are there.
  void answer_head_locked();
  bool body_opened_now();
  // After run(): whether a response header set a cookie.
  bool set_cookies() const { return set_cookies_; }

 private:
  void set_head(json value, std::string error);
  void on_header(std::string_view line);
  size_t on_body(std::string_view chunk);
  // Writes what the pipe takes now; false when the page's side is gone.
  bool flush_pending();
  // Records how the body ended, then closes our end, which ends the page's stream.
  void close_body(bool whole);

  // The worker's own.
  std::unique_ptr<platform::HttpTransfer> http_;
  std::string status_text_;
  json header_list_ = json::array();
  std::string pending_;  // body bytes the pipe did not take yet
  bool set_cookies_ = false;
};

}  // namespace ts::shell
