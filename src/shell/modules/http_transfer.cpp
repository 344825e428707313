#include "shell/modules/http_transfer.h"

#include <cctype>

namespace ts::shell {

namespace {

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

}  // namespace

HttpModule::Transfer::~Transfer() = default;

void HttpModule::Transfer::answer_head_locked() {
  if (!head_known || !send_reply) return;
  delivered = true;
  Reply reply = std::move(*send_reply);
  send_reply.reset();
  if (head_error.empty()) {
    reply.resolve(head.dump(-1, ' ', false, json::error_handler_t::replace));
  } else {
    reply.reject(head_error);
  }
}

void HttpModule::Transfer::set_head(json value, std::string error) {
  std::lock_guard lock(mutex);
  if (head_known) return;
  head_known = true;
  head = std::move(value);
  head_error = std::move(error);
  answer_head_locked();
}

void HttpModule::Transfer::cancel() {
  cancelled = true;
  std::lock_guard lock(mutex);
  if (waker) waker->wake();
}

void HttpModule::Transfer::on_header(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    // A new response (after an interim 1xx): start over.
    header_list_ = json::array();
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    status_text_ = sp2 == std::string_view::npos ? "" : trim(line.substr(sp2 + 1));
  } else if (line == "\r\n" || line == "\n") {
    const long status = http_->response_code();
    if (status >= 200 || status == 0) {
      json answer = {{"rid", rid},
                     {"status", status},
                     {"statusText", status_text_},
                     {"headers", header_list_},
                     {"url", url},
                     {"bodyUrl", std::string(kOrigin) + "/__tessary/http/" + token}};
      set_head(std::move(answer), {});
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string name = trim(line.substr(0, colon));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Cookies go to the module's jar (the client takes them from the header itself), never to the
    // page, like a browser's fetch.
    if (name == "set-cookie" || name == "set-cookie2") {
      set_cookies_ = true;
    } else {
      header_list_.push_back({name, trim(line.substr(colon + 1))});
    }
  }
}

// Writes what the pipe takes now; false when the page's side is gone.
bool HttpModule::Transfer::flush_pending() {
  while (!pending_.empty()) {
    auto written = write_some(write_fd, pending_);
    if (!written) return false;
    if (*written == 0) return true;  // full: the rest goes once the page has read
    pending_.erase(0, *written);
  }
  return true;
}

size_t HttpModule::Transfer::on_body(std::string_view chunk) {
  if (cancelled) return 0;
  if (keep_body_up_to) {
    if (kept_body.size() + chunk.size() > *keep_body_up_to) {
      cancelled = true;
      return 0;
    }
    kept_body.append(chunk);
    return chunk.size();
  }
  if (!pending_.empty()) return platform::HttpTransfer::kPause;  // handed back once the pipe drains
  pending_.assign(chunk);
  if (!flush_pending()) {
    cancelled = true;
    return 0;
  }
  return chunk.size();
}

void HttpModule::Transfer::run() {
  platform::HttpRequest request{url, method, headers, body};
  request.loopback = true;
  request.cookies = cookies;
  request.connect_timeout = std::chrono::milliseconds(10000);
  request.no_delay = true;
  // Content-Encoding is passed to the page as received, like the headers.
  request.decode_content = false;
  auto opened = platform::HttpTransfer::open(
      request, {[this](std::string_view line) { on_header(line); },
                [this](std::string_view chunk) { return on_body(chunk); }});
  Status started = opened ? (*opened)->start() : Status(fail(opened.error()));
  if (!started) {
    set_head(nullptr, "error sending request for url (" + url + "): " + started.error());
    close_body(false);
    return;
  }
  http_ = std::move(*opened);
  {
    std::lock_guard lock(mutex);
    waker = http_.get();
  }

  platform::HttpCode result;
  bool done = false;
  const auto opened_by = std::chrono::steady_clock::now() + kBodyOpenTimeout;
  while (!cancelled) {
    bool paused = !pending_.empty();
    if (paused) {
      if (!flush_pending()) break;
      if (pending_.empty()) http_->resume();
    }
    if (!done) {
      const auto step = http_->step();
      if (step.done) {
        result = step.code;
        done = true;
      }
    }
    if (done && pending_.empty()) break;
    if (head_known && !body_opened_now() && std::chrono::steady_clock::now() > opened_by) break;
    http_->wait(std::chrono::milliseconds(done ? 100 : 1000),
                pending_.empty() ? -1 : write_fd.get());
  }
  {
    std::lock_guard lock(mutex);
    waker = nullptr;
  }
  if (!head_known) {
    std::string reason = cancelled ? "Request cancelled" : result.text();
    set_head(nullptr, "error sending request for url (" + url + "): " + reason);
  }
  // Only a transfer that the client saw to its end, with every byte handed to the pipe, ended the
  // body; a cut connection, a reset, a stop or a page that stopped reading did not.
  close_body(!cancelled && done && result.ok() && pending_.empty());
  http_.reset();
  body.reset();
}

void HttpModule::Transfer::close_body(bool whole) {
  std::lock_guard lock(mutex);
  ended = true;
  ended_whole = whole;
  write_fd.reset();
}

bool HttpModule::Transfer::body_opened_now() {
  std::lock_guard lock(mutex);
  return body_opened;
}

}  // namespace ts::shell
