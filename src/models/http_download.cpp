/*
 * Drives one streamed GET through the platform HTTP client. http_get_streamed opens and starts a
 * transfer whose body callback is on_body, then steps it in a loop and sleeps in the client's wait
 * between steps. A per-call Transfer record is shared with the callback: it holds the sink, the
 * token, whether the head was delivered and why the transfer stopped. The loop reads those flags
 * after each step to choose the outcome. CancelToken keeps the active transfer under its mutex, so
 * cancel() on another thread can wake the wait.
 */
#include "models/http_download.h"

#include "platform/http_client.h"

#include <chrono>

namespace ts::models {

namespace {

struct Transfer {
  platform::HttpTransfer* http = nullptr;
  CancelToken* token = nullptr;
  BodySink* sink = nullptr;
  bool head_seen = false;
  bool cancelled = false;
  std::optional<std::string> sink_failure;

  // The head is built from the client's current status and declared length only when the first
  // chunk arrives, so on_head sees them before any body byte.
  Status deliver_head() {
    head_seen = true;
    ResponseHead head;
    head.status = http->response_code();
    head.content_length = http->content_length();
    return sink->on_head(head);
  }
};

size_t on_body(Transfer* t, std::string_view chunk) {
  // A chunk that arrives after a cancel is not written.
  if (t->token->cancelled()) {
    // Setting the flag makes the loop report Cancelled, not Failed, even though the client then
    // sees an aborted write.
    t->cancelled = true;
    return platform::HttpTransfer::kAbort;
  }
  if (!t->head_seen) {
    if (Status s = t->deliver_head(); !s) {
      t->sink_failure = s.error();
      return platform::HttpTransfer::kAbort;
    }
  }
  if (Status s = t->sink->on_chunk(chunk); !s) {
    t->sink_failure = s.error();
    return platform::HttpTransfer::kAbort;
  }
  // Answering the full chunk size tells the client the chunk was consumed; kAbort makes it abort
  // the transfer.
  return chunk.size();
}

}  // namespace

void CancelToken::cancel() {
  // The flag is stored before the lock is taken. A transfer that is not attached yet still sees
  // the flag at the loop's first check.
  cancelled_.store(true, std::memory_order_release);
  std::lock_guard lock(mutex_);
  if (transfer_) transfer_->wake();
}

void CancelToken::attach(platform::HttpTransfer* transfer) {
  std::lock_guard lock(mutex_);
  transfer_ = transfer;
}

void CancelToken::detach() {
  std::lock_guard lock(mutex_);
  transfer_ = nullptr;
}

TransferResult http_get_streamed(const std::string& url, const std::optional<std::string>& ca_file,
                                 CancelToken& token, BodySink& sink) {
  // A token that is already cancelled opens no connection at all.
  if (token.cancelled()) return {TransferOutcome::Cancelled, {}};

  Transfer t;
  t.token = &token;
  t.sink = &sink;
  platform::HttpRequest request;
  request.url = url;
  request.connect_timeout = std::chrono::seconds(30);
  request.max_redirects = 10;
  request.fail_on_http_error = true;
  request.buffer_size = 512 * 1024;
  request.ca_file = ca_file;
  auto opened = platform::HttpTransfer::open(
      request, {{}, [&t](std::string_view chunk) { return on_body(&t, chunk); }});
  if (!opened) return {TransferOutcome::Failed, opened.error()};
  platform::HttpTransfer& http = **opened;
  if (Status started = http.start(); !started) return {TransferOutcome::Failed, started.error()};
  t.http = &http;

  // The transfer is attached only after start succeeded. A cancel that came earlier is caught by
  // the check at the top of the loop.
  token.attach(&http);
  platform::HttpCode code;
  for (;;) {
    // The cancellation is looked at first, so it wins over data that is already there.
    if (token.cancelled()) {
      t.cancelled = true;
      break;
    }
    const auto step = http.step();
    if (!step.ok) {
      code = step.code;
      break;
    }
    // The body callback may have aborted during this step, so its flags are read before step.done
    // is trusted.
    if (t.cancelled || t.sink_failure) break;
    if (step.done) {
      code = step.code;
      break;
    }
    http.wait(std::chrono::milliseconds(1000));
  }
  token.detach();

  // An error from the client that comes with a cancel counts as a cancellation, unless the sink's
  // own failure stopped the transfer first.
  if (t.cancelled || (token.cancelled() && !code.ok() && !t.sink_failure)) {
    return {TransferOutcome::Cancelled, {}};
  }
  if (t.sink_failure) return {TransferOutcome::Failed, *t.sink_failure};
  // A body cut short of its declared length ends the body: the caller compares the count with the
  // declared length and names both.
  if (!code.ok() && !code.partial_body()) return {TransferOutcome::Failed, http.failure_text(code)};
  // An empty body never calls on_body, so the head promised by BodySink is delivered here instead.
  if (!t.head_seen) {
    if (Status s = t.deliver_head(); !s) return {TransferOutcome::Failed, s.error()};
  }
  return {TransferOutcome::Complete, {}};
}

}  // namespace ts::models
