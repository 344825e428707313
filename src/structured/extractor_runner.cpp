#include "structured/extractor_runner.h"

#include "base/text.h"
#include "platform/process.h"

#include <system_error>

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

constexpr int kPipeBytes = 1 << 20;
constexpr std::string_view kOcrVariable = "TESSARY_OCR_ROOT=";

std::vector<std::string> environment_with_ocr_root(const fs::path& ocr_root) {
  std::vector<std::string> env;
  for (const std::string& item : current_environment()) {
    if (!item.starts_with(kOcrVariable)) env.push_back(item);
  }
  env.push_back(std::string(kOcrVariable) + ocr_root.native());
  return env;
}

}  // namespace

std::string time_limit_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " secondo" : " secondi");
  std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
  while (fraction.back() == '0') fraction.pop_back();
  return std::to_string(ms / 1000) + "," + fraction + " secondi";
}

asio::awaitable<Result<std::string>> run_extractor(ExtractorRun run, RunnerLimits limits) {
  SpawnOptions options;
  options.program = run.program;
  options.args = extractor_arguments(run);
  options.env = environment_with_ocr_root(run.ocr_root);
  options.stdin_mode = Stdio::Pipe;
  options.stdout_mode = Stdio::Pipe;
  options.stderr_mode = Stdio::Pipe;
  auto spawned = spawn_process(std::move(options));
  if (!spawned) co_return spawned.pass_on("Avvio estrattore locale fallito: ");
  // Larger pipes mean fewer hand-overs between the extractor and our reader on a document or an
  // answer of several MiB; the default size stays where the system refuses.
  for (const PipeEnd* end : {&spawned->stdin_pipe(), &spawned->stdout_pipe()})
    enlarge_pipe(*end, kPipeBytes);

  RunOptions bounds;
  bounds.timeout = limits.timeout;
  // A runaway extractor cannot grow our memory: one byte past the limit kills it. Its standard
  // error only feeds the message, so the rest of it is drained, never a reason to stop.
  bounds.stdout_limit = limits.stdout_limit;
  bounds.stderr_limit = limits.stderr_kept;
  bounds.drain_stderr = true;
  auto running = run_process(std::move(*spawned), std::move(run.document), bounds);
  auto ran = co_await std::move(running);
  if (!ran) co_return ran.pass_on("Esecuzione estrattore interrotta: ");
  if (ran->timed_out)
    co_return fail("Estrazione oltre il limite di " + time_limit_text(limits.timeout));
  // A broken input pipe after we killed an oversized run is our doing, not the extractor's.
  if (ran->out.exceeded) co_return fail("Risultato troppo grande per l'indice");
  if (!ran->input) co_return ran->input.pass_on("Invio documento all'estrattore: ");
  if (!ran->exit.success())
    co_return fail("Estrattore locale: " +
                   std::string(utf8_prefix(lossy_utf8(ran->err.bytes), 280)));
  co_return std::move(ran->out.bytes);
}

}  // namespace ts::structured
