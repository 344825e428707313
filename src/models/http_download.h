// One HTTPS GET whose body is handed over chunk by chunk on the calling thread (a thread of the
// blocking pool), with a connect time-out of 30 s and no other time-out. A CancelToken stops it at
// once, whether it is connecting, waiting for the headers or waiting for data: the transfer loop
// sleeps in the client's wait, which cancel() wakes up.
#pragma once

#include "base/result.h"
#include "platform/http_client.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ts::models {

// A shared cancellation flag; any number of holders; cancelling is seen by all.
class CancelToken {
 public:
  void cancel();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // The transfer that sleeps on this token's behalf, woken by cancel().
  void attach(platform::HttpTransfer* transfer);
  void detach();

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  platform::HttpTransfer* transfer_ = nullptr;
};

struct ResponseHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // the declared body length, when announced
};

struct BodySink {
  // Once, before the first chunk (or at the end of an empty body). A failure stops the transfer.
  std::function<Status(const ResponseHead&)> on_head;
  // Each chunk of the body as it arrives. A failure stops the transfer.
  std::function<Status(std::string_view)> on_chunk;
};

enum class TransferOutcome { Complete, Cancelled, Failed };

struct TransferResult {
  TransferOutcome outcome = TransferOutcome::Failed;
  std::string message;  // the sink's or the client's failure text
};

// Redirects are followed (at most 10). A status from 400 to 599 fails with the client's own text,
// which names the status. `ca_file`, when given, replaces the system's root certificates.
TransferResult http_get_streamed(const std::string& url, const std::optional<std::string>& ca_file,
                                 CancelToken& token, BodySink& sink);

}  // namespace ts::models
