// libcurl's one home: every HTTP transfer of the program (the page's loopback requests, the model
// server's readiness probe, the model download) is one HttpTransfer, and libcurl is initialised
// once, on the first transfer. Nothing outside this file names libcurl.
//
// A transfer runs on the calling thread, either whole (perform) or turn by turn (step, then wait)
// so that the caller can stop it, pause its body or watch a file descriptor of its own in between.
#pragma once

#include "base/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ts::platform {

// The cookies of a group of transfers (the page's loopback requests): the client's own cookie
// engine, in memory, shared by every transfer whose request names the jar, from any thread. Its
// content comes in and goes out as lines of the usual cookie-file format (see
// shell/http_cookies.h); where it is kept is the caller's business.
class HttpCookieJar {
 public:
  // Fails with "impossibile creare il client HTTP" when the client has no resources for it.
  static Result<std::shared_ptr<HttpCookieJar>> create();
  ~HttpCookieJar();
  HttpCookieJar(const HttpCookieJar&) = delete;
  HttpCookieJar& operator=(const HttpCookieJar&) = delete;

  // Adds the cookies of these lines; a line the client cannot read is skipped.
  void add_lines(const std::vector<std::string>& lines);
  // Every cookie the jar holds now, one line each.
  std::vector<std::string> lines() const;

 private:
  friend class HttpTransfer;
  struct Impl;
  explicit HttpCookieJar(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct HttpRequest {
  std::string url;
  // "GET"; "HEAD" reads no body; any other is sent as it stands.
  std::string method = "GET";
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;

  // A loopback request: plain http only, proxies from the environment ignored, no redirect followed
  // (the answer must come from the process on the port, not from wherever it points).
  bool loopback = false;
  long max_redirects = 0;  // redirects followed when not loopback; 0 follows none
  std::chrono::milliseconds connect_timeout{0};  // 0: the client's default
  std::chrono::milliseconds total_timeout{0};    // 0: none
  bool fail_on_http_error = false;  // a status from 400 to 599 fails with the client's text
  bool decode_content = true;       // false: Content-Encoding is passed on as received
  bool no_delay = false;
  std::size_t buffer_size = 0;         // 0: the client's default
  std::optional<std::string> ca_file;  // replaces the system's root certificates
  // Cookies are sent from and kept in this jar; without one the request keeps none.
  std::shared_ptr<HttpCookieJar> cookies;
};

// The outcome code of a finished transfer.
class HttpCode {
 public:
  HttpCode() = default;
  explicit HttpCode(int value) : value_(value) {}
  bool ok() const;
  // The body ended short of its declared length.
  bool partial_body() const;
  // The client's own text for the code.
  std::string text() const;

 private:
  int value_ = 0;
};

class HttpTransfer {
 public:
  // What the body callback answers besides the count of bytes it took (all of them).
  static constexpr std::size_t kPause = 0x10000001;  // hand the chunk back later (resume)
  static constexpr std::size_t kAbort = 0xFFFFFFFF;  // stop with a write failure

  struct Callbacks {
    std::function<void(std::string_view line)> on_header;        // each header line, CRLF included
    std::function<std::size_t(std::string_view chunk)> on_body;  // absent: the body is dropped
  };

  // Fails with "impossibile creare il client HTTP" when the client has no resources for it.
  static Result<std::unique_ptr<HttpTransfer>> open(const HttpRequest& request,
                                                    Callbacks callbacks);
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // The whole transfer at once; fails with the client's detailed text.
  Status perform();

  // Turn by turn: start() once, then step() moves the transfer on without blocking and wait()
  // sleeps until there is work, `write_fd` (when >= 0) becomes writable, wake() is called or
  // `timeout` passes. Fails as open() does.
  Status start();
  struct Step {
    bool ok = true;     // false when the client itself failed; failure_text() says why
    bool done = false;  // the transfer has ended with `code`
    HttpCode code;
  };
  Step step();
  void wait(std::chrono::milliseconds timeout, int write_fd = -1);
  // Any thread, once start() has succeeded: ends the current or next wait at once.
  void wake();
  // Takes a paused body again.
  void resume();

  long response_code() const;
  std::optional<std::uint64_t> content_length() const;
  // The client's detailed text for a failure `code`, else the code's own text.
  std::string failure_text(HttpCode code) const;

 private:
  struct Impl;
  explicit HttpTransfer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ts::platform
