/*
 * Runs the page's HTTP requests to allowed hosts with libcurl's multi interface, each on a
 * detached worker thread, and streams each response body to the page through a pipe. `fetch`
 * checks the URL, method, headers and body, then builds a Transfer with a non-blocking pipe and a
 * random token. It registers the Transfer under a new request id, replies with that id and starts
 * the worker. The worker's header callback publishes the head once the final response's headers
 * end; `fetch_send` parks its reply, and whichever of the two comes second answers it. The page
 * takes the pipe's read end by token through open_stream while the worker writes body bytes into
 * the other end, pausing curl when the pipe is full.
 */
#include "shell/http_module.h"

#include "base/url.h"
#include "base/uuid.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <thread>

namespace ts::shell {

using nlohmann::json;

bool http_url_allowed(std::string_view text, const std::vector<HttpOriginPattern>& allow) {
  auto url = parse_url(text);
  if (!url || !url->username.empty() || !url->password.empty() || !url->host) return false;
  for (const auto& p : allow) {
    if (url->scheme == p.scheme && *url->host == p.host) return true;
  }
  return false;
}

namespace {

// The worker computes its deadline as this long after it starts and checks it only once the head
// is known; a finished entry whose body was never opened is swept by a later fetch after this
// long.
constexpr auto kBodyOpenTimeout = std::chrono::seconds(60);


// Collects 6 bits per character and emits a byte whenever 8 are collected; two characters give one
// byte with 4 bits left, and a third gives a second byte with 2 bits left, which are dropped at
// the end. Decoding stops at the first '=', and any other character outside the alphabet,
// including whitespace, sets `ok` false and returns an empty string.
std::string decode_base64(std::string_view in, bool& ok) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  ok = true;
  for (char c : in) {
    if (c == '=') break;
    int v = value(c);
    if (v < 0) {
      ok = false;
      return {};
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// Leading spaces and tabs go, and trailing CR and LF also go, since curl hands each header line
// over with its line ending.
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

}  // namespace

// Shared by the module's map and the worker thread's lambda, so it lives until both drop it.
// `mutex` guards the head, the parked reply, the flags, the pipe ends and `multi`; pending, status
// and header_list are touched only on the worker.
struct HttpModule::Transfer {
  uint64_t rid = 0;
  std::string token;
  std::string url;
  std::string method;
  std::vector<std::string> headers;
  std::optional<std::string> body;

  std::mutex mutex;
  // Read without the lock by the worker loop and on_body, and set from cancel or from on_body
  // itself.
  std::atomic<bool> cancelled{false};
  CURLM* multi = nullptr;  // set while the worker runs; guarded by `mutex`

  // What fetch_send answers, once known.
  bool head_known = false;
  json head;                // on success
  std::string head_error;   // on failure
  // Empty until fetch_send parks its reply, and empty again once that reply has been answered.
  std::optional<Reply> send_reply;

  // The body pipe: the page's stream reads `read_fd` (handed over once); the worker writes.
  int read_fd = -1;
  int write_fd = -1;
  bool body_opened = false;
  bool finished = false;
  std::chrono::steady_clock::time_point finished_at;

  // Header parsing on the worker.
  long status = 0;
  std::string status_text;
  json header_list = json::array();

  // Holds at most one curl chunk, since on_body refuses a new chunk while this is non-empty.
  std::string pending;  // body bytes the pipe did not take yet

  // read_fd is -1 once open_stream has handed it to the page, and write_fd is -1 once run has
  // closed it, so each end is closed once.
  ~Transfer() {
    if (read_fd >= 0) ::close(read_fd);
    if (write_fd >= 0) ::close(write_fd);
  }

  // Set when fetch_send has been answered; the worker needs it before it drops a failed entry.
  bool delivered = false;

  // The caller holds `mutex`. Nothing happens until both the head and the reply exist, and moving
  // the reply out means it is answered once.
  void answer_head_locked() {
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

  // The first call wins; run's fallback failure is ignored when the header callback already set a
  // head.
  void set_head(json value, std::string error) {
    std::lock_guard lock(mutex);
    if (head_known) return;
    head_known = true;
    head = std::move(value);
    head_error = std::move(error);
    answer_head_locked();
  }

  // The flag is set before taking the lock, so after curl_multi_wakeup breaks curl_multi_poll out
  // of its wait, the worker sees it; while `multi` is null the worker is not polling.
  void cancel() {
    cancelled = true;
    std::lock_guard lock(mutex);
    if (multi) curl_multi_wakeup(multi);
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    // A status line clears the header list and keeps the text after its second space: "HTTP/1.1
    // 404 Not Found\r\n" gives "Not Found", and "HTTP/2 200\r\n" gives an empty text.
    if (line.starts_with("HTTP/")) {
      // A new response (after an interim 1xx): start over.
      t->header_list = json::array();
      auto sp1 = line.find(' ');
      auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
      t->status_text = sp2 == std::string_view::npos ? "" : trim(line.substr(sp2 + 1));
    } else if (line == "\r\n" || line == "\n") {
      // A blank line ends a header block: interim 1xx blocks are skipped, and the final block
      // publishes the head before any body byte, so fetch_send can answer while the body still
      // streams.
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 200 || status == 0) {
        t->status = status;
        json head = {{"rid", t->rid},
                     {"status", status},
                     {"statusText", t->status_text},
                     {"headers", t->header_list},
                     {"url", t->url},
                     {"bodyUrl", std::string(kOrigin) + "/__tessary/http/" + t->token}};
        t->set_head(std::move(head), {});
      }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string name = trim(line.substr(0, colon));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The page's Response cannot carry cookies, and this module keeps none.
      if (name != "set-cookie" && name != "set-cookie2") {
        t->header_list.push_back({name, trim(line.substr(colon + 1))});
      }
    }
    // Returning anything other than the full length would make curl abort the transfer.
    return size * count;
  }

  // Writes what the pipe takes now; false when the page's side is gone.
  bool flush_pending() {
    // Repeats on partial writes; a full pipe (EAGAIN) leaves the rest in `pending` and still
    // reports success, while other errors, such as the page's end being closed, report false.
    while (!pending.empty()) {
      ssize_t w = ::write(write_fd, pending.data(), pending.size());
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (w < 0) return false;
      pending.erase(0, static_cast<size_t>(w));
    }
    return true;
  }

  // Returning 0 aborts the transfer with a write error. Returning CURL_WRITEFUNC_PAUSE makes curl
  // keep the chunk and deliver it again after curl_easy_pause(CURLPAUSE_CONT). A chunk the pipe
  // takes only in part still counts as consumed, and its rest waits in `pending`.
  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (t->cancelled) return 0;
    if (!t->pending.empty()) return CURL_WRITEFUNC_PAUSE;  // handed back once the pipe drains
    t->pending.assign(data, size * count);
    if (!t->flush_pending()) {
      t->cancelled = true;
      return 0;
    }
    return size * count;
  }

  CURL* easy = nullptr;

  void run() {
    easy = curl_easy_init();
    CURLM* m = curl_multi_init();
    curl_slist* header_slist = nullptr;
    for (const auto& h : headers) header_slist = curl_slist_append(header_slist, h.c_str());
    // An empty "Expect:" stops curl from adding a 100-continue wait before sending a larger body.
    header_slist = curl_slist_append(header_slist, "Expect:");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Only http, no redirects, and an empty proxy with "*" in NOPROXY so proxy variables in the
    // environment are ignored; together with the host check, requests reach only the allowed
    // hosts.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
    curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_slist);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    // Content-Encoding is passed to the page as received, like the headers.
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // HEAD uses NOBODY; other methods besides GET go out as a custom verb. POSTFIELDS does not
    // copy the body, which stays valid as a member, and the explicit size sends bytes past any
    // NUL.
    if (method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (body) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
    }
    // `multi` is published under the lock only after setup, so cancel wakes a handle that is
    // already complete.
    curl_multi_add_handle(m, easy);
    {
      std::lock_guard lock(mutex);
      multi = m;
    }

    CURLcode result = CURLE_OK;
    bool done = false;
    const auto opened_by = std::chrono::steady_clock::now() + kBodyOpenTimeout;
    // Each pass writes what is pending and resumes curl once the pipe has taken it all, drives
    // curl until its DONE message arrives, then waits. The loop ends on cancel, on a failed write,
    // when done with nothing left pending, or when the head is known but the body was not opened
    // by the deadline.
    while (!cancelled) {
      bool paused = !pending.empty();
      if (paused) {
        if (!flush_pending()) break;
        if (pending.empty()) curl_easy_pause(easy, CURLPAUSE_CONT);
      }
      if (!done) {
        int running = 0;
        curl_multi_perform(m, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
          if (msg->msg == CURLMSG_DONE) {
            result = msg->data.result;
            done = true;
          }
        }
      }
      // When curl is done but bytes remain, the loop goes on so they reach the pipe before the
      // write end closes.
      if (done && pending.empty()) break;
      if (head_known && !body_opened_now() && std::chrono::steady_clock::now() > opened_by) break;
      // The pipe's writability is waited on only while bytes are pending; the wait is 100 ms after
      // curl is done and 1000 ms before.
      curl_waitfd wait{write_fd, CURL_WAIT_POLLOUT, 0};
      curl_multi_poll(m, pending.empty() ? nullptr : &wait, pending.empty() ? 0 : 1,
                      done ? 100 : 1000, nullptr);
    }
    {
      std::lock_guard lock(mutex);
      multi = nullptr;
    }
    // No head means a connection failure or a cancel before the headers ended, and fetch_send then
    // rejects with this text.
    if (!head_known) {
      std::string reason = cancelled ? "Request cancelled" : curl_easy_strerror(result);
      set_head(nullptr, "error sending request for url (" + url + "): " + reason);
    }
    // Closing our end ends the page's stream.
    {
      std::lock_guard lock(mutex);
      if (write_fd >= 0) ::close(write_fd);
      write_fd = -1;
    }
    // The easy handle leaves the multi before either is cleaned up; the header list is freed last,
    // since curl refers to it for the whole transfer.
    curl_multi_remove_handle(m, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(m);
    curl_slist_free_all(header_slist);
  }

  // Takes the lock because open_stream sets the flag from another thread.
  bool body_opened_now() {
    std::lock_guard lock(mutex);
    return body_opened;
  }
};

HttpModule::HttpModule() { curl_global_init(CURL_GLOBAL_DEFAULT); }
HttpModule::~HttpModule() = default;

Status HttpModule::init(App& app) {
  allow_ = app.context().http_allow;
  return {};
}

// Unknown commands return false, so the dispatcher rejects them. A failed head already delivered
// by fetch_send removes the entry right away; otherwise the worker or open_stream removes it.
bool HttpModule::handle(std::string_view command, IpcRequest& request) {
  if (command == "fetch") {
    fetch(request);
    return true;
  }
  if (command == "fetch_send") {
    auto t = find(request.args);
    if (!t) {
      request.reply.reject("unknown HTTP request id");
      return true;
    }
    bool failed;
    {
      std::lock_guard lock(t->mutex);
      t->send_reply = std::move(request.reply);
      t->answer_head_locked();
      failed = t->head_known && !t->head_error.empty();
    }
    if (failed) forget(t->rid);
    return true;
  }
  // Always resolves null, even for an unknown id; the worker still holds its own pointer, so the
  // Transfer lives until the thread ends.
  if (command == "fetch_cancel") {
    if (auto t = find(request.args)) {
      t->cancel();
      forget(t->rid);
    }
    request.reply.resolve("null");
    return true;
  }
  return false;
}

// The id must be an unsigned JSON integer, and the returned pointer stays usable after the entry
// is erased.
std::shared_ptr<HttpModule::Transfer> HttpModule::find(const json& args) {
  auto it = args.find("rid");
  if (it == args.end() || !it->is_number_unsigned()) return nullptr;
  std::lock_guard lock(mutex_);
  auto t = transfers_.find(it->get<uint64_t>());
  return t == transfers_.end() ? nullptr : t->second;
}

void HttpModule::forget(uint64_t rid) {
  std::lock_guard lock(mutex_);
  transfers_.erase(rid);
}

void HttpModule::fetch(IpcRequest& request) {
  const json& args = request.args;
  auto url_it = args.find("url");
  if (url_it == args.end() || !url_it->is_string()) {
    request.reply.reject("invalid args `url` for command `fetch`: expected a string");
    return;
  }
  const std::string text = url_it->get<std::string>();
  if (!http_url_allowed(text, allow_)) {
    request.reply.reject("url not allowed on the configured scope: " + text);
    return;
  }
  auto t = std::make_shared<Transfer>();
  // http_url_allowed already parsed this text, so parsing it again here cannot fail.
  t->url = parse_url(text)->serialization;
  t->method = args.value("method", std::string("GET"));
  for (char& c : t->method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An empty method, or one with whitespace, CR or LF, would break the request line.
  if (t->method.empty() || t->method.find_first_of(" \r\n\t") != std::string::npos) {
    request.reply.reject("invalid HTTP method " + t->method);
    return;
  }
  // Pairs that are not two strings are skipped, but a name with ':', CR or LF, or a value with CR
  // or LF, rejects the whole fetch, so no header can add lines.
  if (auto h = args.find("headers"); h != args.end() && h->is_array()) {
    for (const auto& pair : *h) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) continue;
      std::string name = pair[0], value = pair[1];
      if (name.find_first_of(":\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
        request.reply.reject("invalid HTTP header " + name);
        return;
      }
      t->headers.push_back(name + ": " + value);
    }
  }
  // A "text" body wins over "base64"; a body object with neither sends no body.
  if (auto b = args.find("body"); b != args.end() && b->is_object()) {
    if (auto s = b->find("text"); s != b->end() && s->is_string()) {
      t->body = s->get<std::string>();
    } else if (auto s64 = b->find("base64"); s64 != b->end() && s64->is_string()) {
      bool ok = false;
      t->body = decode_base64(s64->get<std::string>(), ok);
      if (!ok) {
        request.reply.reject("invalid request body");
        return;
      }
    }
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    request.reply.reject(std::string("cannot create the body pipe: ") + std::strerror(errno));
    return;
  }
  // The write end is non-blocking so the worker never blocks on a slow page; the read end stays
  // blocking for the page's reads.
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  // A larger pipe lets the page take bigger pieces per wake-up (best effort: the limit may refuse).
  fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  t->read_fd = fds[0];
  t->write_fd = fds[1];
  t->token = uuid_v4();
  {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // Each fetch sweeps stale finished entries; the module lock is taken before each transfer
    // lock, as in open_stream.
    std::erase_if(transfers_, [&](const auto& entry) {
      std::lock_guard tlock(entry.second->mutex);
      return entry.second->finished && now - entry.second->finished_at > kBodyOpenTimeout;
    });
    t->rid = next_rid_++;
    transfers_[t->rid] = t;
  }
  request.reply.resolve(std::to_string(t->rid));
  // The captured shared pointer keeps the Transfer alive after forget, and the captured `this`
  // means the module must outlive its workers.
  std::thread([this, t] {
    t->run();
    // A body the page has not opened yet may still sit whole in the pipe: the entry stays until the
    // page takes it (or a later fetch finds it stale).
    bool done_with;
    {
      std::lock_guard lock(t->mutex);
      t->finished = true;
      t->finished_at = std::chrono::steady_clock::now();
      // A failure stays until fetch_send has delivered it.
      done_with = t->body_opened || (!t->head_error.empty() && !t->send_reply && t->head_known &&
                                     t->delivered);
    }
    if (done_with) forget(t->rid);
  }).detach();
}

// A linear search by token. A second open, or one after the read end is gone, gets nothing. A
// finished entry is erased here, while an unfinished one is dropped by its worker, which then sees
// body_opened.
std::optional<Module::Stream> HttpModule::open_stream(std::string_view token) {
  std::lock_guard lock(mutex_);
  for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
    auto& t = it->second;
    if (t->token != token) continue;
    std::lock_guard tlock(t->mutex);
    if (t->body_opened || t->read_fd < 0) return std::nullopt;
    t->body_opened = true;
    Stream s{std::exchange(t->read_fd, -1), "application/octet-stream"};
    if (t->finished) transfers_.erase(it);
    return s;
  }
  return std::nullopt;
}

}  // namespace ts::shell
