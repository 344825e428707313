// ManagedRuntime: the one model-server process (llama-server on 127.0.0.1:18080) and its status,
// behind one mutex. Registered once, empty, at start-up; reached by the model commands and by the
// exit path, which calls request_runtime_stop.
//
// The mutex guards short reads and writes only: never a hash, the port probe, the launch, a kill,
// an HTTP request or a timer. A start under way is marked by `starting` instead, which keeps other
// starts and every stop request out.
//
// The server is tied to this program: it is killed when the program ends, crash included, and every
// kill goes through a pidfd, so it can never reach a process that took over a recycled pid.
#pragma once

#include "base/host.h"
#include "base/result.h"
#include "models/catalogue.h"
#include "platform/process.h"
#include "platform/runtime.h"

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ts::models {

// The recorded server process: kills it, and holds the write end of its standard input (never
// written; closed when the record is dropped).
struct RuntimeChild {
  std::uint32_t pid;
  ProcessKillHandle killer;
  PipeEnd stdin_pipe;
};

class ManagedRuntime {
 public:
  std::mutex mutex;
  std::optional<std::string> stop_error;      // a failed kill of the process being stopped
  std::optional<std::string> expected_alias;  // "tessary-<uuid>", given on its command line
  std::optional<std::string> last_error;      // exit report of the watcher, or a kill failure
  std::optional<std::uint32_t> stopping_pid;  // asked to stop, end not seen yet
  std::optional<RuntimeChild> child;
  std::optional<std::string> verified_model_id;
  std::optional<std::string> verified_model_name;
  bool starting = false;
};

constexpr const char* kRuntimeEndpoint = "http://127.0.0.1:18080";
constexpr std::uint16_t kRuntimePort = 18080;

// {status, endpoint, pid, expectedAlias, verifiedModelId, verifiedModelName}.
nlohmann::ordered_json runtime_status_snapshot(ManagedRuntime& state);

// Launches llama-server (beside the executable) for one catalogue model after checking its file and
// the port; answers the status. The process is then followed by a watcher task on `runtime`.
asio::awaitable<Result<nlohmann::ordered_json>> start_runtime(
    Host& host, Runtime& runtime, ManagedRuntime& state, std::string model_id,
    Catalogue catalogue = model_catalogue());

struct ReadinessTiming {
  std::chrono::milliseconds give_up{std::chrono::seconds(180)};
  std::chrono::milliseconds pause{800};
};

// Polls /health and /v1/models until the recorded process answers with its alias.
asio::awaitable<Result<nlohmann::ordered_json>> wait_runtime_ready(Runtime& runtime,
                                                                   ManagedRuntime& state,
                                                                   ReadinessTiming timing = {});

// True when `pid` and `alias` are still those of the recorded process.
bool is_current_runtime(ManagedRuntime& state, std::uint32_t pid, const std::string& alias);

// Kills the recorded process without waiting for its end; refused while a start is under way or a
// stop is pending.
Status request_runtime_stop(ManagedRuntime& state);

// request_runtime_stop, then waits (up to 15 s) until the watcher has seen the process end.
asio::awaitable<Result<nlohmann::ordered_json>> stop_runtime(Runtime& runtime,
                                                             ManagedRuntime& state);

// The watcher's keeping of the server's output (standard output is stream 0, standard error 1):
// lines split at line feeds whatever the read chunks, a carriage return before the feed dropped,
// invalid UTF-8 replaced by U+FFFD, trimmed, empty ones skipped, cleaned (`clean_log_line`), each
// cut to 200 characters; an error event is taken as one line that names an error, its paths
// shortened. The last four of both streams together are kept, and so are the first two distinct
// lines that name an error: a server that cannot load its model names the cause early and goes on
// writing the consequences.
class OutputTail {
 public:
  void feed(int stream, std::string_view bytes);
  void finish(int stream);  // the stream ended: a last unterminated line counts
  void add_error(std::string_view text);
  // The first lines that named an error and are no longer among the last four, then the last four.
  std::vector<std::string> lines() const;

 private:
  void add_line(std::string_view raw);
  void push(std::string line, bool names_error);

  mutable std::mutex mutex_;
  std::string partial_[2];
  std::vector<std::string> lines_;
  std::vector<std::string> first_errors_;
};

// One line of the server's log as a report shows it: without the log's prefix of elapsed time and
// level ("0.00.113.263 E "), with runs of blanks made one, and with every absolute path shortened
// to its last component, since the report is shown and may be passed on, and a path names the
// user's folders. `names_error` tells whether the line is an error: of level E when it has the
// prefix, else when it has the word "error" or "failed".
struct LogLine {
  std::string text;
  bool names_error = false;
};
LogLine clean_log_line(std::string_view line);

}  // namespace ts::models
