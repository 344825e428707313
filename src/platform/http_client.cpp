/*
 * Wraps libcurl. HttpCookieJar owns a share handle whose cookie data many easy handles use under
 * its mutexes. HttpTransfer owns one easy handle configured from an HttpRequest, run either by
 * perform() or, after start() puts it in a multi handle of its own, by repeated step() and wait().
 * The callbacks and a copy of the body live in the transfer's Impl, so the addresses libcurl holds
 * stay valid. The error buffer lets failure_text prefer libcurl's detailed message over the code's
 * generic text.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <array>
#include <cstdio>
#include <mutex>

namespace ts::platform {

// The body callback's answers go to libcurl unchanged, so these constants must equal its own pause
// and error values.
static_assert(HttpTransfer::kPause == CURL_WRITEFUNC_PAUSE);
static_assert(HttpTransfer::kAbort == CURL_WRITEFUNC_ERROR);

namespace {

constexpr const char* kNoClient = "impossibile creare il client HTTP";

void global_init_once() {
  static std::once_flag once;
  // call_once runs the global setup once, on the first jar or transfer, however many threads reach
  // it together.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  (*static_cast<std::function<void(std::string_view)>*>(user))(
      std::string_view(data, size * count));
  // Returning size * count tells libcurl that every byte was taken; any other count would abort
  // the transfer.
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  // The caller's answer goes back as it is: the chunk's size to go on, kPause or kAbort.
  return (*static_cast<std::function<std::size_t(std::string_view)>*>(user))(
      std::string_view(data, size * count));
}

size_t drop_body(char*, size_t size, size_t count, void*) {
  // Without an on_body callback the body is swallowed here instead of going to libcurl's default
  // writer, which prints it to stdout.
  return size * count;
}

}  // namespace

struct HttpCookieJar::Impl {
  CURLSH* share = nullptr;
  // The client asks for one lock per kind of shared data, and may hold two kinds at once.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Impl() {
    if (share) curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    // The mutex is chosen by data kind and the access mode is ignored, so shared and exclusive
    // requests alike take it whole.
    static_cast<Impl*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[data].unlock();
  }

  // A handle of its own on the jar, for reading or filling it outside a transfer.
  CURL* handle() const {
    CURL* easy = curl_easy_init();
    if (easy) curl_easy_setopt(easy, CURLOPT_SHARE, share);
    return easy;
  }
};

HttpCookieJar::HttpCookieJar(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpCookieJar::~HttpCookieJar() = default;

Result<std::shared_ptr<HttpCookieJar>> HttpCookieJar::create() {
  global_init_once();
  auto impl = std::make_unique<Impl>();
  impl->share = curl_share_init();
  if (!impl->share) return fail(kNoClient);
  curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
  curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
  // USERDATA is the Impl, not the jar, so the lock callbacks reach the mutexes; the Impl is on the
  // heap and keeps its address when moved into the jar.
  curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
  if (curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) != CURLSHE_OK) {
    return fail(kNoClient);
  }
  return std::shared_ptr<HttpCookieJar>(new HttpCookieJar(std::move(impl)));
}

void HttpCookieJar::add_lines(const std::vector<std::string>& lines) {
  CURL* easy = impl_->handle();
  if (!easy) return;
  for (const auto& line : lines) {
    // A line without fields would be one of the client's commands ("ALL" empties the jar).
    if (line.find('\t') == std::string::npos) continue;
    curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());
  }
  curl_easy_cleanup(easy);
}

std::vector<std::string> HttpCookieJar::lines() const {
  std::vector<std::string> out;
  CURL* easy = impl_->handle();
  if (!easy) return out;
  curl_slist* list = nullptr;
  // The list is freed whether or not the call succeeded; it stays null when nothing was returned.
  if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &list) == CURLE_OK) {
    for (curl_slist* item = list; item; item = item->next) out.emplace_back(item->data);
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(easy);
  return out;
}

bool HttpCode::ok() const {
  return value_ == CURLE_OK;
}
bool HttpCode::partial_body() const {
  return value_ == CURLE_PARTIAL_FILE;
}
std::string HttpCode::text() const {
  return curl_easy_strerror(static_cast<CURLcode>(value_));
}

struct HttpTransfer::Impl {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headers = nullptr;
  std::optional<std::string> body;
  Callbacks callbacks;
  std::shared_ptr<HttpCookieJar> cookies;  // outlives the handle that shares it
  char errbuf[CURL_ERROR_SIZE] = {0};

  ~Impl() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
  }

  void configure(const HttpRequest& r) {
    curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    if (r.loopback) {
      curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
      curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
      curl_easy_setopt(easy, CURLOPT_PROXY, "");
      curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    } else if (r.max_redirects > 0) {
      curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(easy, CURLOPT_MAXREDIRS, r.max_redirects);
    }
    if (r.connect_timeout.count() > 0) {
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(r.connect_timeout.count()));
    }
    if (r.total_timeout.count() > 0) {
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(r.total_timeout.count()));
    }
    if (r.fail_on_http_error) curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    if (!r.decode_content) curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    if (r.no_delay) curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    if (r.buffer_size > 0)
      curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(r.buffer_size));
    if (r.ca_file) curl_easy_setopt(easy, CURLOPT_CAINFO, r.ca_file->c_str());
    if (r.cookies) {
      cookies = r.cookies;
      curl_easy_setopt(easy, CURLOPT_SHARE, cookies->impl_->share);
      // An empty file name turns the cookie engine on without reading any file.
      curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
    }
    if (!r.headers.empty() || r.body) {
      // The list must live as long as the handle, so it is kept in headers and freed by the
      // destructor.
      for (const auto& h : r.headers) headers = curl_slist_append(headers, h.c_str());
      // A request body goes at once: no round trip waiting for "100 Continue".
      headers = curl_slist_append(headers, "Expect:");
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    }
    // HEAD uses NOBODY so that no body is read, GET needs no setting, and any other method string
    // is sent verbatim.
    if (r.method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (r.method != "GET") {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    if (r.body) {
      // POSTFIELDS does not copy, so the body is kept in Impl, and its size is given outright so
      // NUL bytes inside it do not cut it short.
      body = r.body;
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
    }
    if (callbacks.on_header) {
      curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
      curl_easy_setopt(easy, CURLOPT_HEADERDATA, &callbacks.on_header);
    }
    if (callbacks.on_body) {
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &callbacks.on_body);
    } else {
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &drop_body);
    }
  }
};

HttpTransfer::HttpTransfer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpTransfer::~HttpTransfer() = default;

Result<std::unique_ptr<HttpTransfer>> HttpTransfer::open(const HttpRequest& request,
                                                         Callbacks callbacks) {
  global_init_once();
  auto impl = std::make_unique<Impl>();
  impl->easy = curl_easy_init();
  if (!impl->easy) return fail(kNoClient);
  // The callbacks must be in place before configure, which takes their addresses.
  impl->callbacks = std::move(callbacks);
  impl->configure(request);
  return std::unique_ptr<HttpTransfer>(new HttpTransfer(std::move(impl)));
}

Status HttpTransfer::perform() {
  const CURLcode code = curl_easy_perform(impl_->easy);
  if (code != CURLE_OK) return fail(failure_text(HttpCode(code)));
  return {};
}

Status HttpTransfer::start() {
  impl_->multi = curl_multi_init();
  if (!impl_->multi) return fail(kNoClient);
  // From here the easy handle belongs to the multi handle until the destructor removes it.
  curl_multi_add_handle(impl_->multi, impl_->easy);
  return {};
}

HttpTransfer::Step HttpTransfer::step() {
  Step s;
  int running = 0;
  const CURLMcode mc = curl_multi_perform(impl_->multi, &running);
  // A failing multi code is the client's own failure: the step reports CURLE_FAILED_INIT and
  // copies the multi error text into errbuf, so failure_text returns that text.
  if (mc != CURLM_OK) {
    s.ok = false;
    s.code = HttpCode(CURLE_FAILED_INIT);
    std::snprintf(impl_->errbuf, sizeof impl_->errbuf, "%s", curl_multi_strerror(mc));
    return s;
  }
  int left = 0;
  // Every pending message is drained; the result of a DONE message becomes the step's code, and
  // other messages are ignored.
  while (CURLMsg* msg = curl_multi_info_read(impl_->multi, &left)) {
    if (msg->msg == CURLMSG_DONE) {
      s.done = true;
      s.code = HttpCode(msg->data.result);
    }
  }
  return s;
}

void HttpTransfer::wait(std::chrono::milliseconds timeout, int write_fd) {
  curl_waitfd fd{write_fd, CURL_WAIT_POLLOUT, 0};
  curl_multi_poll(impl_->multi, write_fd >= 0 ? &fd : nullptr, write_fd >= 0 ? 1 : 0,
                  static_cast<int>(timeout.count()), nullptr);
}

void HttpTransfer::wake() {
  curl_multi_wakeup(impl_->multi);
}

void HttpTransfer::resume() {
  curl_easy_pause(impl_->easy, CURLPAUSE_CONT);
}

long HttpTransfer::response_code() const {
  long status = 0;
  curl_easy_getinfo(impl_->easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::optional<std::uint64_t> HttpTransfer::content_length() const {
  curl_off_t length = -1;
  curl_easy_getinfo(impl_->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // The length stays -1 when the response declares none, as with a chunked body, and becomes
  // nullopt.
  if (length < 0) return std::nullopt;
  return static_cast<std::uint64_t>(length);
}

std::string HttpTransfer::failure_text(HttpCode code) const {
  // errbuf holds libcurl's message for a failed transfer or the text step() wrote; when it is
  // empty, the code's generic text is used.
  return impl_->errbuf[0] ? std::string(impl_->errbuf) : code.text();
}

}  // namespace ts::platform
