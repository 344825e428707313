#include "structured/extractor_runner.h"

#include "base/text.h"
#include "platform/process.h"
#include "structured/path_text.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <atomic>
#include <cstring>
#include <system_error>

extern char** environ;

namespace ts::structured {

namespace fs = std::filesystem;

fs::path extractor_program_path(const fs::path& resource_dir) {
  return resource_dir / "extractor" / "ts-extractor";
}

fs::path ocr_root_path(const fs::path& resource_dir) {
  return resource_dir / "ocr";
}

Result<fs::path> locate_extractor(const Host& host) {
  const fs::path resources = host.resource_dir();
  if (resources.empty())
    return fail("Risorse app non disponibili: directory delle risorse non determinata");
  fs::path program = extractor_program_path(resources);
  std::error_code ec;
  if (!fs::is_regular_file(program, ec) || ec) return fail(kNoExtractorMessage);
  return program;
}

std::vector<std::string> extractor_arguments(const ExtractorRun& run) {
  std::vector<std::string> args = {"--filename", run.file_name};
  if (run.render) {
    args.insert(args.end(), {"--render-pdf-page", "--page", std::to_string(run.page)});
  }
  return args;
}

namespace {

constexpr auto kTupled = asio::experimental::as_tuple(asio::use_awaitable);
constexpr int kPipeBytes = 1 << 20;
constexpr std::string_view kOcrVariable = "TESSARY_OCR_ROOT=";

std::vector<std::string> environment_with_ocr_root(const fs::path& ocr_root) {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view item(*entry);
    if (!item.starts_with(kOcrVariable)) env.emplace_back(item);
  }
  env.push_back(std::string(kOcrVariable) + ocr_root.native());
  return env;
}

// Standard output, read whole up to the limit. One byte more stops the read and kills the child:
// a runaway extractor cannot grow our memory.
asio::awaitable<Status> read_output(PipeEnd pipe, std::size_t limit, std::string& into,
                                    std::atomic<bool>& exceeded, ChildProcess& child) {
  asio::posix::stream_descriptor in(co_await asio::this_coro::executor, pipe.release());
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    auto [ec, n] = co_await in.async_read_some(asio::buffer(buffer), kTupled);
    if (n > 0) {
      const std::size_t room = limit + 1 - into.size();
      into.append(buffer.data(), std::min(n, room));
      if (into.size() > limit) {
        exceeded = true;
        (void)child.kill();
        co_return Status{};
      }
    }
    if (ec == asio::error::eof) co_return Status{};
    if (ec) co_return fail(ec.message());
  }
}

// Standard error: the first `kept` bytes are kept for the message, the rest is read and dropped so
// that a chatty extractor never blocks on a full pipe.
asio::awaitable<Status> drain_errors(PipeEnd pipe, std::size_t kept, std::string& into) {
  asio::posix::stream_descriptor in(co_await asio::this_coro::executor, pipe.release());
  std::vector<char> buffer(16 * 1024);
  for (;;) {
    auto [ec, n] = co_await in.async_read_some(asio::buffer(buffer), kTupled);
    if (n > 0 && into.size() < kept) into.append(buffer.data(), std::min(n, kept - into.size()));
    if (ec == asio::error::eof) co_return Status{};
    if (ec) co_return fail(ec.message());
  }
}

}  // namespace

asio::awaitable<Result<std::string>> run_extractor(ExtractorRun run, RunnerLimits limits) {
  using namespace asio::experimental::awaitable_operators;

  SpawnOptions options;
  options.program = run.program;
  options.args = extractor_arguments(run);
  options.env = environment_with_ocr_root(run.ocr_root);
  options.stdin_mode = Stdio::pipe;
  options.stdout_mode = Stdio::pipe;
  options.stderr_mode = Stdio::pipe;
  auto spawned = spawn_process(std::move(options));
  if (!spawned) co_return spawned.pass_on("Avvio estrattore locale fallito: ");
  // Dropped on every way out before the exit is collected: that kills and reaps the process, also
  // when the calling command is abandoned while it waits here.
  ChildProcess child = std::move(*spawned);
  if (!child.stdin_pipe()) co_return fail("Canale input estrattore assente");
  // Larger pipes mean fewer hand-overs between the extractor and our reader on a document or an
  // answer of several MiB; the default size stays where the system refuses.
  for (const PipeEnd* end : {&child.stdin_pipe(), &child.stdout_pipe()})
    enlarge_pipe(*end, kPipeBytes);

  std::string out, err;
  std::atomic<bool> exceeded{false};
  Status input;
  // The document goes in while both outputs come out, so an extractor that writes before it has
  // read all of its input never blocks against a full pipe.
  // (Every awaitable below is named before it is awaited: GCC 12 can destroy temporaries of a
  // co_await expression twice.)
  auto feed = [&]() -> asio::awaitable<Status> {
    auto write = async_write_all(std::move(child.stdin_pipe()), std::move(run.document));
    Status written = co_await std::move(write);
    // A broken pipe after we killed an oversized run is our doing, not the extractor's.
    if (!written && exceeded) co_return Status{};
    co_return written;
  };
  auto collect = [&]() -> asio::awaitable<Result<ExitStatus>> {
    auto writer = feed();
    auto output =
        read_output(std::move(child.stdout_pipe()), limits.stdout_limit, out, exceeded, child);
    auto errors = drain_errors(std::move(child.stderr_pipe()), limits.stderr_kept, err);
    auto writer_and_output = std::move(writer) && std::move(output);
    auto all = std::move(writer_and_output) && std::move(errors);
    auto [fed, read_out, read_err] = co_await std::move(all);
    input = std::move(fed);
    if (!read_out) co_return read_out.pass_on();
    if (!read_err) co_return read_err.pass_on();
    auto exit = child.async_wait();
    co_return co_await std::move(exit);
  };

  asio::steady_timer deadline(co_await asio::this_coro::executor, limits.timeout);
  auto run_to_exit = collect();
  auto time_out = deadline.async_wait(kTupled);
  auto either = std::move(run_to_exit) || std::move(time_out);
  auto first = co_await std::move(either);
  if (first.index() == 1) co_return fail("Estrazione oltre il limite di 120 secondi");
  auto& exit = std::get<0>(first);
  if (!exit) co_return exit.pass_on("Esecuzione estrattore interrotta: ");

  if (!input) co_return input.pass_on("Invio documento all'estrattore: ");
  if (exceeded || out.size() > limits.stdout_limit)
    co_return fail("Risultato troppo grande per l'indice");
  if (!exit->success()) co_return fail("Estrattore locale: " + first_chars(lossy_utf8(err), 280));
  co_return out;
}

}  // namespace ts::structured
