#include "structured/extractor_runner.h"

#include "block_on.h"
#include "fixture.h"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <csignal>
#include <thread>

namespace ts::structured {
namespace {

using namespace ts::structured::testing;
using namespace std::chrono_literals;

class Runner : public StructuredTree {
 protected:
  Runtime runtime{2, 4};

  // Builds the request in the order document, render flag, page, program path, file name and OCR
  // root (res_dir/ocr, which the first test sees as TESSARY_OCR_ROOT), and blocks until
  // run_extractor completes.
  Result<std::string> run(std::string document, RunnerLimits limits = {}, bool render = false,
                          std::uint32_t page = 0, const std::string& name = "dati.csv") {
    return ts::testing::block_on(
        runtime, run_extractor({std::move(document), render, page, extractor_path(), name,
                                host.res_dir / "ocr"},
                               limits));
  }

  // The pid a stand-in wrote, once it has written it.
  pid_t wait_for_pid(const fs::path& file) {
    // Polls for at most 1000 × 10 ms = 10 s. If the file is still empty after that, std::stol
    // throws and the test fails instead of hanging.
    for (int i = 0; i < 1000 && read_file(file).empty(); ++i) std::this_thread::sleep_for(10ms);
    return static_cast<pid_t>(std::stol(read_file(file)));
  }
  // Signal 0 only checks whether the pid exists; ESRCH means no such process, so any other failure
  // such as EPERM is not read as gone.
  static bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }
};

TEST_F(Runner, PassesTheCommandLineTheEnvironmentAndTheDocument) {
  install_extractor(
      "d=$(dirname \"$0\"); for a in \"$@\"; do echo \"$a\"; done > \"$d/args\"\n"
      "echo \"$TESSARY_OCR_ROOT\" > \"$d/env\"\ncat\n");
  ::setenv("TESSARY_OCR_ROOT", "/stale", 1);
  auto out = run("a;b\n1;2\n", {}, false, 0, "dati del 2024.csv");
  ::unsetenv("TESSARY_OCR_ROOT");
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, "a;b\n1;2\n");
  // A name with spaces arrives as one argument: there is one line for the flag and one for the
  // name.
  EXPECT_EQ(read_file(extractor_path().parent_path() / "args"), "--filename\ndati del 2024.csv\n");
  EXPECT_EQ(read_file(extractor_path().parent_path() / "env"),
            (host.res_dir / "ocr").string() + "\n");

  // With render set and page 7, the runner adds --render-pdf-page and --page 7 after the file
  // name. The preview commands rely on this order.
  ASSERT_TRUE(run("%PDF", {}, true, 7, "a.pdf").ok());
  EXPECT_EQ(read_file(extractor_path().parent_path() / "args"),
            "--filename\na.pdf\n--render-pdf-page\n--page\n7\n");
}

TEST_F(Runner, FailuresOfTheExtractorBecomeMessages) {
  // The first two bytes form a single character, so the 281 bytes kept in the expected message
  // hold exactly 280 characters. This shows that the cut counts characters, not bytes.
  std::string accented_300 = "\xC3\xA8" + std::string(299, 'x');
  struct Case {
    const char* label;
    std::string script;
    std::string document;
    std::string message;
  } cases[] = {
      {"exit code with a reason", "cat >/dev/null; printf 'Formato non letto\\n' >&2; exit 3", "x",
       "Estrattore locale: Formato non letto\n"},
      {"exit code without a reason", "cat >/dev/null; exit 1", "x", "Estrattore locale: "},
      {"killed by a signal", "cat >/dev/null; kill -9 $$", "x", "Estrattore locale: "},
      {"reason cut to 280 characters", "cat >/dev/null; printf '" + accented_300 + "' >&2; exit 2",
       "x", "Estrattore locale: " + accented_300.substr(0, 281)},
      {"invalid UTF-8 in the reason", "cat >/dev/null; printf 'a\\377b' >&2; exit 2", "x",
       "Estrattore locale: a\xEF\xBF\xBD"
       "b"},
      // Stopping before the input is read beats the exit code: the document never arrived.
      {"input not read", "printf 'non leggo' >&2; exit 3", std::string(4 << 20, 'x'),
       "Invio documento all'estrattore: Broken pipe"},
  };
  for (auto& c : cases) {
    install_extractor(c.script);
    const auto r = run(c.document);
    ASSERT_FALSE(r.ok()) << c.label;
    EXPECT_EQ(r.error(), c.message) << c.label;
  }
  // Exit 0 with nothing written is a success with an empty text. Deciding whether empty output is
  // acceptable is left to the caller.
  install_extractor("cat >/dev/null\n");
  const auto empty = run("x");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");
}

TEST_F(Runner, AcceptsOutputUpTo24MiBAndStopsARunawayAtOneByteMore) {
  // 25,165,824 is 24 × 1,048,576, so this output is exactly at the cap and must still be accepted.
  install_extractor("cat >/dev/null; head -c 25165824 /dev/zero\n");
  const auto full = run("x");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->size(), 25'165'824u);

  // One byte over the cap gives the size error even though the script also exits with code 4: the
  // size check outranks the exit code.
  install_extractor("cat >/dev/null; head -c 25165825 /dev/zero; exit 4\n");
  EXPECT_EQ(run("x").error(), "Risultato troppo grande per l'indice");

  // An extractor that never stops writing is killed at the limit, long before the time-out.
  install_extractor("echo $$ > \"$(dirname \"$0\")/pid\"; cat >/dev/null; exec yes\n");
  RunnerLimits limits;
  // The time limit is raised to 100 s, so only the output cap can end this run.
  limits.timeout = 100s;
  EXPECT_EQ(run("x", limits).error(), "Risultato troppo grande per l'indice");
  EXPECT_TRUE(process_gone(wait_for_pid(extractor_path().parent_path() / "pid")));
}

TEST_F(Runner, ALongStandardErrorIsDrainedNotKept) {
  // About 20 MB goes to standard error. If the runner stopped reading that pipe, the child would
  // block once the pipe filled and never print its answer.
  install_extractor("cat >/dev/null; head -c 20000000 /dev/zero | tr '\\0' e >&2; printf fatto\n");
  const auto r = run("x");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "fatto");
  install_extractor("cat >/dev/null; head -c 20000000 /dev/zero | tr '\\0' e >&2; exit 5\n");
  // Only the first 280 characters of the drained standard error are kept as the reason.
  EXPECT_EQ(run("x").error(), "Estrattore locale: " + std::string(280, 'e'));
}

TEST_F(Runner, ASilentExtractorIsKilledAtTheTimeLimit) {
  // exec again keeps the recorded pid equal to that of the sleeping process.
  install_extractor("echo $$ > \"$(dirname \"$0\")/pid\"; exec sleep 60\n");
  RunnerLimits limits;
  limits.timeout = 300ms;
  // The message states the limit in force, written with a decimal comma.
  EXPECT_EQ(run("x", limits).error(), "Estrazione oltre il limite di 0,3 secondi");
  EXPECT_TRUE(process_gone(wait_for_pid(extractor_path().parent_path() / "pid")));
}

// Whole seconds drop the decimals, one second takes the singular form, and fractions use a comma:
// 2050 ms becomes 2,05.
TEST(RunnerTimeLimit, TheMessageNamesTheLimitInForce) {
  EXPECT_EQ(time_limit_text(RunnerLimits{}.timeout), "120 secondi");
  EXPECT_EQ(time_limit_text(1s), "1 secondo");
  EXPECT_EQ(time_limit_text(300ms), "0,3 secondi");
  EXPECT_EQ(time_limit_text(2050ms), "2,05 secondi");
}

TEST_F(Runner, AnAbandonedRequestKillsItsChild) {
  install_extractor("echo $$ > \"$(dirname \"$0\")/pid\"; exec sleep 60\n");
  asio::cancellation_signal cancel;
  std::promise<void> finished;
  // The completion handler only fulfils the promise, so the test can tell that the coroutine ended
  // after cancellation whatever the outcome.
  asio::co_spawn(
      runtime.io(),
      [&]() -> asio::awaitable<void> {
        auto task =
            run_extractor({"x", false, 0, extractor_path(), "dati.csv", host.res_dir / "ocr"});
        (void)co_await std::move(task);
      },
      asio::bind_cancellation_slot(cancel.slot(),
                                   [&](std::exception_ptr) { finished.set_value(); }));
  const pid_t pid = wait_for_pid(extractor_path().parent_path() / "pid");
  // The signal is emitted through the runtime's executor rather than from the test thread, where
  // the coroutine's slot is in use.
  asio::post(runtime.io(), [&] { cancel.emit(asio::cancellation_type::terminal); });
  // The 30 s wait bounds the test; the sleep 60 child would otherwise outlive it.
  ASSERT_EQ(finished.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(process_gone(pid));
}

TEST_F(Runner, TwoRunsAtOnceInheritNothingOfEachOther) {
  // Each stand-in, while the other one runs, names its own input pipe and every other descriptor
  // it holds: neither may hold the other's input.
  install_extractor(
      "sleep 0.3; readlink /proc/$$/fd/0\n"
      "for f in /proc/$$/fd/*; do [ \"$f\" = /proc/$$/fd/0 ] || readlink \"$f\"; done\n"
      "cat >/dev/null; sleep 0.3\n");
  using namespace asio::experimental::awaitable_operators;
  const auto one = [&](std::string name) {
    return run_extractor({"x", false, 0, extractor_path(), name, host.res_dir / "ocr"});
  };
  // Failures are turned into their messages, so the pair always holds one string per run for the
  // checks below.
  auto [a, b] =
      ts::testing::block_on(runtime, [&]() -> asio::awaitable<std::pair<std::string, std::string>> {
        // The && operator runs both requests concurrently and completes when both have finished.
        auto both = one("a.csv") && one("b.csv");
        auto [ra, rb] = co_await std::move(both);
        co_return std::pair{ra.ok() ? *ra : ra.error(), rb.ok() ? *rb : rb.error()};
      }());
  // The first output line is the child's own input pipe. The rest, starting at the newline, lists
  // every other descriptor the child holds.
  const auto input_of = [](const std::string& out) { return out.substr(0, out.find('\n')); };
  const auto others_of = [](const std::string& out) { return out.substr(out.find('\n')); };
  // Checking for the "pipe:" prefix confirms that standard input really is a pipe, so the
  // comparisons below are between pipe identities.
  ASSERT_TRUE(input_of(a).starts_with("pipe:")) << a;
  ASSERT_NE(input_of(a), input_of(b));
  EXPECT_EQ(others_of(b).find(input_of(a)), std::string::npos) << b;
  EXPECT_EQ(others_of(a).find(input_of(b)), std::string::npos) << a;
}

TEST_F(Runner, LocatesTheProgramInTheResourceDirectory) {
  // No program exists yet in the fresh tree.
  EXPECT_EQ(locate_extractor(host).error(), kNoExtractorMessage);
  fs::create_directories(extractor_path());
  EXPECT_EQ(locate_extractor(host).error(), kNoExtractorMessage);  // a directory is no program
  fs::remove(extractor_path());
  write_file(tree.path() / "real-extractor", "#!/bin/sh\n");
  // write_file gives the target no execute permission, so later the link resolves but the program
  // cannot start.
  fs::create_symlink(tree.path() / "real-extractor", extractor_path());
  EXPECT_EQ(*locate_extractor(host), extractor_path());  // a link to a file counts as the file
  host.res_dir.clear();
  // An empty resource directory is reported separately from a missing program.
  EXPECT_TRUE(locate_extractor(host).error().starts_with("Risorse app non disponibili: "));

  // Not executable: the start fails with the system's reason.
  host.res_dir = tree.path() / "share";
  const auto r = run("x");
  // rfind with position 0 returns 0 only when the message starts with the prefix.
  EXPECT_EQ(r.error().rfind("Avvio estrattore locale fallito: ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace ts::structured
