#include "models/http_download.h"

#include <curl/curl.h>

namespace ts::models {

namespace {

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* easy = nullptr;
  CancelToken* token = nullptr;
  BodySink* sink = nullptr;
  bool head_seen = false;
  bool cancelled = false;
  std::optional<std::string> sink_failure;

  Status deliver_head() {
    head_seen = true;
    ResponseHead head;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) head.content_length = static_cast<std::uint64_t>(length);
    return sink->on_head(head);
  }
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  // A chunk that arrives after a cancel is not written.
  if (t->token->cancelled()) {
    t->cancelled = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (!t->head_seen) {
    if (Status s = t->deliver_head(); !s) {
      t->sink_failure = s.error();
      return CURL_WRITEFUNC_ERROR;
    }
  }
  if (Status s = t->sink->on_chunk(std::string_view(data, bytes)); !s) {
    t->sink_failure = s.error();
    return CURL_WRITEFUNC_ERROR;
  }
  return bytes;
}

}  // namespace

void CancelToken::cancel() {
  cancelled_.store(true, std::memory_order_release);
  std::lock_guard lock(mutex_);
  if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void CancelToken::attach(void* multi) {
  std::lock_guard lock(mutex_);
  multi_ = multi;
}

void CancelToken::detach() {
  std::lock_guard lock(mutex_);
  multi_ = nullptr;
}

TransferResult http_get_streamed(const std::string& url, const std::optional<std::string>& ca_file,
                                 CancelToken& token, BodySink& sink) {
  global_init_once();
  TransferResult result;
  if (token.cancelled()) return {TransferOutcome::cancelled, {}};

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), &curl_multi_cleanup);
  if (!easy || !multi) return {TransferOutcome::failed, "impossibile creare il client HTTP"};

  Transfer t;
  t.easy = easy.get();
  t.token = &token;
  t.sink = &sink;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(t.easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(t.easy, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(t.easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(t.easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(t.easy, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(t.easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(t.easy, CURLOPT_BUFFERSIZE, 512L * 1024L);
  curl_easy_setopt(t.easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t);
  if (ca_file) curl_easy_setopt(t.easy, CURLOPT_CAINFO, ca_file->c_str());

  curl_multi_add_handle(multi.get(), t.easy);
  token.attach(multi.get());
  CURLcode code = CURLE_OK;
  for (;;) {
    // The cancellation is looked at first, so it wins over data that is already there.
    if (token.cancelled()) {
      t.cancelled = true;
      break;
    }
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      std::snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
      break;
    }
    if (t.cancelled || t.sink_failure) break;
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
        if (msg->msg == CURLMSG_DONE) code = msg->data.result;
      }
      break;
    }
    curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  }
  token.detach();
  curl_multi_remove_handle(multi.get(), t.easy);

  if (t.cancelled || (token.cancelled() && code != CURLE_OK && !t.sink_failure)) {
    return {TransferOutcome::cancelled, {}};
  }
  if (t.sink_failure) return {TransferOutcome::failed, *t.sink_failure};
  // A body cut short of its declared length ends the body: the caller compares the count with the
  // declared length and names both.
  if (code != CURLE_OK && code != CURLE_PARTIAL_FILE) {
    return {TransferOutcome::failed, errbuf[0] ? std::string(errbuf) : curl_easy_strerror(code)};
  }
  if (!t.head_seen) {
    if (Status s = t.deliver_head(); !s) return {TransferOutcome::failed, s.error()};
  }
  return {TransferOutcome::complete, {}};
}

}  // namespace ts::models
