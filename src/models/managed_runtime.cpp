/*
 * Launches, watches, probes and stops one local model server process, all around the
 * ManagedRuntime record that its mutex guards. start_runtime checks the catalogue row and the
 * file's hash, waits for the port, spawns the server under a fresh alias and records the child. A
 * detached watcher coroutine then pumps the output into an OutputTail and updates the record when
 * the process ends. wait_runtime_ready polls the server until it reports that alias.
 * request_runtime_stop and stop_runtime kill the child and poll the status until the watcher
 * confirms the exit. Log lines are shortened, stripped of absolute paths and kept as a small tail
 * for error reports.
 */
#include "models/managed_runtime.h"

#include "base/text.h"
#include "base/uuid.h"
#include "models/loopback_http.h"
#include "models/model_manager.h"
#include "platform/loopback_port.h"
#include "platform/paths.h"

#include <algorithm>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

namespace ts::models {

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// lines_ keeps the last 4 lines and first_errors_ up to 2 distinct error lines; each line is cut
// to 200 characters.
constexpr std::size_t kKeptLines = 4;
constexpr std::size_t kKeptErrors = 2;
constexpr std::size_t kLineChars = 200;
// An unterminated line is kept up to this many bytes; only its first 200 characters are ever used.
constexpr std::size_t kPartialLimit = 64 * 1024;

// With a 100 ms pause, the port is tried about 50 times before the start gives up.
constexpr auto kPortGiveUp = std::chrono::seconds(5);
constexpr auto kPortPause = std::chrono::milliseconds(100);
// With a 100 ms poll, the snapshot is read about 150 times before the stop gives up.
constexpr auto kStopGiveUp = std::chrono::seconds(15);
constexpr auto kStopPoll = std::chrono::milliseconds(100);

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

Json optional_text(const std::optional<std::string>& v) {
  // An absent value becomes JSON null, so every key of the snapshot is present either way.
  return v ? Json(*v) : Json(nullptr);
}

// Puts `starting` back on every way out of a start that did not record its process, also when the
// start's task is abandoned.
struct StartingFlag {
  ManagedRuntime& state;
  bool recorded = false;
  // recorded is set only inside the lock that records the child. Every other way out, including
  // destruction of an unfinished coroutine frame, clears starting here.
  ~StartingFlag() {
    if (recorded) return;
    std::lock_guard lock(state.mutex);
    state.starting = false;
  }
};

std::string exit_description(const ExitStatus& st) {
  auto part = [](const std::optional<int>& v) {
    // For exit code 1 the text is "code=Some(1), signal=None".
    return v ? "Some(" + std::to_string(*v) + ")" : std::string("None");
  };
  return "code=" + part(st.code) + ", signal=" + part(st.signal);
}

asio::awaitable<void> pump_output(PipeEnd pipe, int stream, OutputTail& tail) {
  if (!pipe) co_return;
  // release hands the descriptor to the stream, which closes it when the coroutine ends.
  asio::posix::stream_descriptor in(co_await asio::this_coro::executor, pipe.release());
  std::vector<char> buffer(16 * 1024);
  for (;;) {
    auto [ec, n] = co_await in.async_read_some(asio::buffer(buffer),
                                               asio::experimental::as_tuple(asio::use_awaitable));
    // Bytes that come with an error are fed before the error is handled, so they are not lost.
    if (n > 0) tail.feed(stream, std::string_view(buffer.data(), n));
    if (ec) {
      // End of file is the normal end of the output, and operation_aborted is not reported as an
      // error.
      if (ec != asio::error::eof && ec != asio::error::operation_aborted)
        tail.add_error(ec.message());
      break;
    }
  }
  // Flushes a last line that had no newline.
  tail.finish(stream);
}

// Follows one launched server until it ends, then records that end in the state, once.
asio::awaitable<void> watch_runtime_process(ManagedRuntime& state, ChildProcess child, PipeEnd out,
                                            PipeEnd err, std::uint32_t pid) {
  using namespace asio::experimental::awaitable_operators;
  OutputTail tail;
  // This text stays only if waiting for the exit fails.
  std::string description = "canale eventi chiuso";
  bool terminated = false;

  auto reading_out = pump_output(std::move(out), 0, tail);
  auto reading_err = pump_output(std::move(err), 1, tail);
  auto exiting = child.async_wait();
  // The && operator runs all three at once and waits for all of them. The readers give no value,
  // so the combined result is the exit status.
  auto all = std::move(reading_out) && std::move(reading_err) && std::move(exiting);
  Result<ExitStatus> exit = co_await std::move(all);
  if (exit) {
    description = exit_description(*exit);
    terminated = true;
  } else {
    tail.add_error(exit.error());
  }

  std::lock_guard lock(state.mutex);
  // The exit confirms a requested stop only when this process is the one being stopped and it
  // really ended. If waiting failed, the stop stays pending and the status keeps reporting it.
  if (state.stopping_pid == pid && terminated) {
    state.stopping_pid.reset();
    state.stop_error.reset();
    state.last_error.reset();
    state.expected_alias.reset();
    state.verified_model_id.reset();
    state.verified_model_name.reset();
  }
  // This runs only while the process is still the recorded child, that is, when it ended unasked.
  // A stopped process was already moved out of child, so its exit writes no last_error.
  if (state.child && state.child->pid == pid) {
    std::string report = "llama-server terminato: " + description;
    const auto lines = tail.lines();
    if (!lines.empty()) {
      report += ". Log: ";
      // Lines are joined with " | ", with any kept early errors first, as lines() orders them.
      for (std::size_t i = 0; i < lines.size(); ++i) report += (i ? " | " : "") + lines[i];
    }
    state.last_error = std::move(report);
    state.child.reset();
    state.expected_alias.reset();
    state.verified_model_id.reset();
    state.verified_model_name.reset();
  }
}

// One attempt of the readiness probe: empty when the server answered with a usable model id (in
// `model_id`), else the attempt's failure.
std::optional<std::string> probe_once(std::string& model_id) {
  // /v1/models is asked only after /health answers with a 2xx status.
  auto health = loopback_get(std::string(kRuntimeEndpoint) + "/health", false);
  if (!health) return "Server non ancora raggiungibile: " + health.error();
  if (health->status < 200 || health->status > 299) {
    return "Modello in caricamento: HTTP " + http_status_text(health->status);
  }
  auto models = loopback_get(std::string(kRuntimeEndpoint) + "/v1/models", true);
  if (!models) return "API modelli non disponibile: " + models.error();
  if (models->status < 200 || models->status > 299) {
    return "API modelli: HTTP " + http_status_text(models->status);
  }
  const std::string invalid = "Nessun modello valido in /v1/models";
  // Parsing without exceptions: malformed text gives a discarded value, which is treated as
  // invalid.
  Json body = Json::parse(models->body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return invalid;
  auto data = body.find("data");
  if (data == body.end() || !data->is_array() || data->empty()) return invalid;
  // Only the first entry of data is looked at.
  const Json& first = (*data)[0];
  if (!first.is_object()) return invalid;
  auto id = first.find("id");
  if (id == first.end() || !id->is_string()) return invalid;
  // The id is trimmed, so an id made only of white space counts as invalid.
  model_id = std::string(trim_white_space(id->get<std::string>()));
  if (model_id.empty()) return invalid;
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- log lines

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_blank_char(char c) {
  return c == ' ' || c == '\t';
}

// The length of the log's prefix "M.SS.mmm.uuu L " at the start of `line`, with its level in
// `level`; 0 when the line has none.
std::size_t log_prefix(std::string_view line, char& level) {
  std::size_t i = 0;
  while (i < line.size() && is_digit(line[i])) ++i;
  if (i == 0) return 0;
  for (std::size_t width : {2, 3, 3}) {
    if (i >= line.size() || line[i] != '.') return 0;
    ++i;
    for (std::size_t k = 0; k < width; ++k, ++i) {
      if (i >= line.size() || !is_digit(line[i])) return 0;
    }
  }
  // Checks the bounds first, then the blank, the level letter and the blank.
  if (i + 2 >= line.size() || line[i] != ' ' || line[i + 2] != ' ') return 0;
  const char l = line[i + 1];
  if (l != 'I' && l != 'W' && l != 'E' && l != 'D' && l != 'T') return 0;
  level = l;
  return i + 3;
}

// Matching ignores ASCII case and needs word boundaries, where letters, digits and '_' are word
// characters. "Error:" matches "error"; "errors" does not.
bool has_word(std::string_view text, std::string_view word) {
  auto letter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_';
  };
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    if (!iequals_ascii(text.substr(at, word.size()), word)) continue;
    const bool starts = at == 0 || !letter(text[at - 1]);
    const bool ends = at + word.size() == text.size() || !letter(text[at + word.size()]);
    if (starts && ends) return true;
  }
  return false;
}

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// Where an absolute path may begin: after these, or at the start of the line.
bool before_path(char c) {
  return is_blank_char(c) || c == '\'' || c == '"' || c == '`' || c == '(' || c == '[' ||
         c == '=' || c == ',';
}

// The length of the absolute path's root at `at`: a slash, two backslashes, or a drive letter with
// its colon and separator; 0 for none.
std::size_t path_root(std::string_view text, std::size_t at) {
  // The caller only passes an index inside the text, so text[at] is in range. "//" takes the
  // one-slash root.
  if (text.substr(at, 2) == "\\\\") return 2;
  if (text[at] == '/') return 1;
  const char c = text[at];
  const bool drive = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  // "C:\x" gives 3. "C:" without a separator gives 0, so it is not a path.
  if (drive && at + 2 < text.size() && text[at + 1] == ':' && is_separator(text[at + 2])) return 3;
  return 0;
}

bool ends_unquoted_path(char c) {
  return is_blank_char(c) || c == '\'' || c == '"' || c == ')' || c == ']' || c == ',' || c == ';';
}

// Where a path without quotes ends: at a blank or a mark that ends a phrase, unless the word after
// the blank still holds a separator (a folder name with a blank, as user folders often have).
std::size_t unquoted_path_end(std::string_view line, std::size_t at) {
  // For "/home/a b/c.txt is missing", the first blank ends "/home/a". The next word "b/c.txt"
  // holds a '/', so the end moves past it. The word "is" has no separator, so the end stays after
  // "c.txt".
  std::size_t end = at;
  for (;;) {
    while (end < line.size() && !ends_unquoted_path(line[end])) ++end;
    if (end == line.size() || !is_blank_char(line[end])) return end;
    std::size_t next = end;
    while (next < line.size() && is_blank_char(line[next])) ++next;
    std::size_t stop = next;
    while (stop < line.size() && !ends_unquoted_path(line[stop])) ++stop;
    if (line.substr(next, stop - next).find_first_of("/\\") == std::string_view::npos) return end;
    end = stop;
  }
}

// The line with every absolute path in it shortened to its last component.
std::string without_paths(std::string_view line) {
  // For "loading '/models/x.gguf'", the quoted path runs to the closing quote and is replaced by
  // "x.gguf". The closing quote is then copied as an ordinary character, giving "loading
  // 'x.gguf'".
  std::string text;
  std::size_t i = 0;
  while (i < line.size()) {
    const char before = i ? line[i - 1] : ' ';
    const std::size_t root = before_path(before) ? path_root(line, i) : 0;
    if (root) {
      const bool quoted = before == '\'' || before == '"' || before == '`';
      const std::size_t end =
          quoted ? line.find(before, i + root) : unquoted_path_end(line, i + root);
      std::string_view path = line.substr(i, end == std::string_view::npos ? end : end - i);
      // Colons and periods that close a sentence are left out of an unquoted path, so "from
      // /a/b.gguf." keeps its final "."
      while (!quoted && !path.empty() && (path.back() == ':' || path.back() == '.')) {
        path.remove_suffix(1);
      }
      std::string_view rest = path.substr(root);
      while (!rest.empty() && is_separator(rest.back())) rest.remove_suffix(1);
      const std::size_t last = rest.find_last_of("/\\");
      // A path with a single component, such as "/tmp", or one made only of roots and separators,
      // has no separator left here. It is then copied unchanged, one character at a time.
      if (last != std::string_view::npos && last + 1 < rest.size()) {
        text += rest.substr(last + 1);
        i += path.size();
        continue;
      }
    }
    text += line[i++];
  }
  return text;
}

}  // namespace

LogLine clean_log_line(std::string_view line) {
  LogLine out;
  char level = 0;
  const std::size_t prefix = log_prefix(line, level);
  line.remove_prefix(prefix);
  // With a log prefix, only level 'E' counts as an error; without one, the words "error" or
  // "failed" decide.
  out.names_error = prefix ? level == 'E' : has_word(line, "error") || has_word(line, "failed");
  std::string collapsed;
  // Runs of blanks collapse into one space, and tabs become spaces. This happens before paths are
  // shortened, so unquoted_path_end sees single blanks.
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (!is_blank_char(line[i]) || i == 0 || !is_blank_char(line[i - 1])) {
      collapsed += is_blank_char(line[i]) ? ' ' : line[i];
    }
  }
  out.text = std::string(trim_white_space(without_paths(collapsed)));
  return out;
}

// ---------------------------------------------------------------- output tail

void OutputTail::feed(int stream, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  // Each stream keeps its own partial line, so chunks from stdout and stderr never mix inside one
  // line.
  std::string& partial = partial_[stream];
  while (!bytes.empty()) {
    const auto newline = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, newline);
    // Once a partial line reaches 64 KiB, the rest of it is dropped, but its newline still ends
    // it.
    if (partial.size() < kPartialLimit) {
      partial.append(piece.substr(0, kPartialLimit - partial.size()));
    }
    if (newline == std::string_view::npos) break;
    // add_line and push take no lock themselves; they rely on the lock held here and in finish.
    add_line(partial);
    partial.clear();
    bytes.remove_prefix(newline + 1);
  }
}

void OutputTail::finish(int stream) {
  std::lock_guard lock(mutex_);
  if (!partial_[stream].empty()) add_line(partial_[stream]);
  partial_[stream].clear();
}

void OutputTail::add_line(std::string_view raw) {
  // Lines ending in CRLF lose the '\r' before they are cleaned.
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  // Invalid UTF-8 is replaced before trimming, so the later character cut works on valid text.
  const std::string text = lossy_utf8(raw);
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return;
  LogLine line = clean_log_line(trimmed);
  push(std::string(utf8_prefix(line.text, kLineChars)), line.names_error);
}

void OutputTail::add_error(std::string_view text) {
  std::lock_guard lock(mutex_);
  // Read and wait failures always count as errors. Only paths are shortened; no log prefix or
  // blanks are handled.
  push(std::string(utf8_prefix(without_paths(lossy_utf8(text)), kLineChars)), true);
}

void OutputTail::push(std::string line, bool names_error) {
  // The first two distinct error lines are kept even after they scroll out of lines_.
  if (names_error && first_errors_.size() < kKeptErrors &&
      std::find(first_errors_.begin(), first_errors_.end(), line) == first_errors_.end()) {
    first_errors_.push_back(line);
  }
  lines_.push_back(std::move(line));
  // The fifth line pushes out the oldest, so at most 4 remain.
  if (lines_.size() > kKeptLines) lines_.erase(lines_.begin());
}

std::vector<std::string> OutputTail::lines() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // Kept errors come first, unless they are still among the last lines. With errors [A] and lines
  // [B,C,D,E], the result is [A,B,C,D,E].
  for (const auto& e : first_errors_) {
    if (std::find(lines_.begin(), lines_.end(), e) == lines_.end()) out.push_back(e);
  }
  out.insert(out.end(), lines_.begin(), lines_.end());
  return out;
}

// ---------------------------------------------------------------- status and start

Json runtime_status_snapshot(ManagedRuntime& state) {
  std::lock_guard lock(state.mutex);
  // The states are checked in order of precedence: starting, stopping, stop_failed,
  // process_started, and stopped when none applies.
  const char* status = "stopped";
  if (state.starting) {
    status = "starting";
  } else if (state.stopping_pid && !state.stop_error) {
    status = "stopping";
  } else if (state.stopping_pid) {
    status = "stop_failed";
  } else if (state.child) {
    status = "process_started";
  }
  Json pid = nullptr;
  // The pid is the live child's, or else the pid of the process still being stopped.
  if (state.child) {
    pid = state.child->pid;
  } else if (state.stopping_pid) {
    pid = *state.stopping_pid;
  }
  return Json{{"status", status},
              {"endpoint", kRuntimeEndpoint},
              {"pid", pid},
              {"expectedAlias", optional_text(state.expected_alias)},
              {"verifiedModelId", optional_text(state.verified_model_id)},
              {"verifiedModelName", optional_text(state.verified_model_name)}};
}

asio::awaitable<Result<Json>> start_runtime(Host& host, Runtime& runtime, ManagedRuntime& state,
                                            std::string model_id, Catalogue catalogue) {
  {
    // Checking and setting starting under one lock keeps two concurrent starts from both passing.
    std::lock_guard lock(state.mutex);
    if (state.stopping_pid) {
      co_return fail(
          state.stop_error.value_or("Arresto del runtime precedente non ancora confermato"));
    }
    if (state.starting || state.child) co_return fail("Motore già avviato o in avvio");
    state.last_error.reset();
    state.expected_alias.reset();
    state.verified_model_id.reset();
    state.verified_model_name.reset();
    state.starting = true;
  }
  // From here on, any early return clears starting through the flag's destructor.
  StartingFlag flag{state};

  auto found = find_catalogue_model(model_id, catalogue);
  if (!found) co_return found.pass_on();
  const ModelCatalogEntry& entry = **found;

  const auto model_path = model_file_path(models_dir(host.local_data_dir()), entry);
  auto info = platform::followed_metadata(model_path);
  // A missing file, a failed lookup and anything that is not a regular file are all reported as
  // not installed.
  if (!info || !*info || !(*info)->is_regular()) {
    co_return fail("Modello " + std::string(entry.name) + " non installato");
  }
  auto hashing = model_sha256(runtime, model_path);
  auto digest = co_await std::move(hashing);
  if (!digest) co_return digest.pass_on();
  // The digest is compared with the row's lower-case hexadecimal value, as text.
  if (*digest != entry.expected_sha256) co_return fail("Modello GGUF non valido: checksum errato");
  const std::string model_arg = model_path.string();
  if (!is_valid_utf8(model_arg)) co_return fail("Percorso modello non valido");

  // The port must be free; a server killed a moment ago leaves only TIME_WAIT, which does not
  // count.
  const auto probe_start = Clock::now();
  // The port is retried every 100 ms for up to 5 s.
  while (!platform::try_bind_loopback_port(kRuntimePort)) {
    if (Clock::now() - probe_start >= kPortGiveUp) co_return fail("Porta 18080 già occupata");
    auto pause = sleep_for(kPortPause);
    co_await std::move(pause);
  }

  // The alias is new for each launch. The readiness probe later requires /v1/models to report
  // exactly this id, so another server on the port is rejected.
  const std::string alias = "tessary-" + uuid_v4();
  SpawnOptions options;
  options.program = host.executable_dir() / "llama-server";
  // The host and port are written as text here and match the port named in the failure message
  // above.
  options.args = {"-m",        model_arg, "-c",    "4096",    "--host",
                  "127.0.0.1", "--port",  "18080", "--alias", alias};
  options.stdin_mode = Stdio::Pipe;
  options.stdout_mode = Stdio::Pipe;
  options.stderr_mode = Stdio::Pipe;
  options.kill_with_parent = true;
  auto launched = spawn_process(std::move(options));
  if (!launched) co_return launched.pass_on("Impossibile avviare llama-server: ");

  ChildProcess process = std::move(*launched);
  const auto pid = static_cast<std::uint32_t>(process.pid());
  // The output pipes are taken out before the process object is moved into the watcher.
  PipeEnd out = std::move(process.stdout_pipe());
  PipeEnd err = std::move(process.stderr_pipe());
  {
    std::lock_guard lock(state.mutex);
    // The record keeps the kill handle and stdin pipe; the process object itself goes to the
    // watcher.
    state.child.emplace(RuntimeChild{pid, process.kill_handle(), std::move(process.stdin_pipe())});
    state.expected_alias = alias;
    state.verified_model_id = std::string(entry.id);
    state.verified_model_name = std::string(entry.name);
    // starting is cleared in the same lock that records the child, so no snapshot finds neither
    // state.
    state.starting = false;
    flag.recorded = true;
  }
  auto watcher =
      watch_runtime_process(state, std::move(process), std::move(out), std::move(err), pid);
  // The watcher runs detached. The start answers at once with a process_started snapshot, not with
  // readiness.
  runtime.spawn(std::move(watcher));
  co_return runtime_status_snapshot(state);
}

// ---------------------------------------------------------------- readiness and stop

bool is_current_runtime(ManagedRuntime& state, std::uint32_t pid, const std::string& alias) {
  std::lock_guard lock(state.mutex);
  // Both the pid and the alias must match, so a later launch with a reused pid is not taken for
  // this one.
  return state.child && state.child->pid == pid && state.expected_alias &&
         *state.expected_alias == alias;
}

asio::awaitable<Result<Json>> wait_runtime_ready(Runtime& runtime, ManagedRuntime& state,
                                                 ReadinessTiming timing) {
  std::uint32_t pid = 0;
  std::string alias;
  {
    std::lock_guard lock(state.mutex);
    if (!state.child) {
      co_return fail(state.last_error.value_or("Il processo llama-server non è in esecuzione"));
    }
    if (!state.expected_alias) co_return fail("Identificativo del processo non disponibile");
    pid = state.child->pid;
    alias = *state.expected_alias;
  }
  const auto began = Clock::now();
  for (;;) {
    // Each round checks first, so a process that has ended reports the watcher's last_error.
    if (!is_current_runtime(state, pid, alias)) {
      std::lock_guard lock(state.mutex);
      co_return fail(state.last_error.value_or("Il processo gestito è terminato o cambiato"));
    }
    struct Attempt {
      std::optional<std::string> failure;
      std::string model_id;
    };
    auto attempt_job = [] {
      Attempt a;
      a.failure = probe_once(a.model_id);
      return a;
    };
    // loopback_get blocks, so each attempt runs through run_blocking instead of on the coroutine.
    auto attempting = runtime.run_blocking(attempt_job);
    Attempt attempt = co_await std::move(attempting);
    if (!attempt.failure) {
      // A model id other than the alias means another server answered on the port.
      if (attempt.model_id != alias)
        co_return fail("Il server HTTP non corrisponde al runtime gestito");
      // Checked again because the process may have ended or been replaced while the probe ran.
      if (!is_current_runtime(state, pid, alias))
        co_return fail("Runtime cambiato durante la verifica");
      co_return Json{
          {"status", "ready"}, {"endpoint", kRuntimeEndpoint}, {"modelId", attempt.model_id}};
    }
    // The time limit is checked only after an attempt, so at least one attempt always runs, and
    // the last failure is named.
    if (Clock::now() - began >= timing.give_up) {
      co_return fail("Timeout caricamento modello: " + *attempt.failure);
    }
    auto pause = sleep_for(timing.pause);
    co_await std::move(pause);
  }
}

Status request_runtime_stop(ManagedRuntime& state) {
  std::optional<RuntimeChild> taken;
  {
    std::lock_guard lock(state.mutex);
    // A stop is refused while a start has not yet recorded its child.
    if (state.starting) return fail("Avvio del motore ancora in corso");
    if (state.stopping_pid)
      return fail(state.stop_error.value_or("Arresto del runtime già in corso"));
    // No child means nothing to stop, and that counts as success.
    if (!state.child) return {};
    // Moving the child out and setting stopping_pid under one lock makes the watcher treat the
    // exit as a stop confirmation, not as an unasked end.
    taken = std::move(state.child);
    state.child.reset();
    state.stopping_pid = taken->pid;
    state.stop_error.reset();
  }
  const std::uint32_t pid = taken->pid;
  // The kill runs outside the lock.
  Status killed = taken->killer.kill();
  // Dropping the record also drops its kill handle and stdin pipe.
  taken.reset();
  if (killed) return {};
  const std::string message =
      "Arresto llama-server non confermato (PID " + std::to_string(pid) + "): " + killed.error();
  std::lock_guard lock(state.mutex);
  // The watcher may already have confirmed the exit and cleared stopping_pid; the error is
  // recorded only if this stop is still pending.
  if (state.stopping_pid == pid) {
    state.stop_error = message;
    state.last_error = message;
  }
  return fail(message);
}

asio::awaitable<Result<Json>> stop_runtime(Runtime&, ManagedRuntime& state) {
  if (Status s = request_runtime_stop(state); !s) co_return s.pass_on();
  const auto began = Clock::now();
  for (;;) {
    Json snapshot = runtime_status_snapshot(state);
    // "stopped" appears once the watcher clears stopping_pid. With no child at all,
    // request_runtime_stop succeeded without killing anything, and the first snapshot is already
    // stopped.
    if (snapshot["status"] == "stopped") co_return snapshot;
    // A failed kill left stop_error set, so the snapshot reads stop_failed and polling ends at
    // once.
    if (snapshot["status"] == "stop_failed") co_return fail("Arresto del runtime non confermato");
    if (Clock::now() - began >= kStopGiveUp)
      co_return fail("Timeout: terminazione llama-server non confermata");
    auto pause = sleep_for(kStopPoll);
    co_await std::move(pause);
  }
}

}  // namespace ts::models
