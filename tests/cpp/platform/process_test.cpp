#include "platform/process.h"
#include "block_on.h"
#include "platform/runtime.h"
#include "process_wait.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using ts::testing::block_on;
using ts::testing::process_ends_within;

namespace {

// When started with this variable, the test binary acts as a short-lived parent: it spawns
// `sleep` tied to itself from a thread that then ends, prints the sleeper's pid, waits a little and
// dies by SIGKILL, as a crashing program would.
const int orphan_helper = [] {
  if (!std::getenv("TS_PROCESS_TEST_ORPHAN_PARENT")) return 0;
  pid_t sleeper = -1;
  std::thread([&] {
    ts::SpawnOptions o;
    o.program = "/bin/sleep";
    o.args = {"1000"};
    o.kill_with_parent = true;
    auto child = ts::spawn_process(std::move(o));
    if (!child) std::_Exit(3);
    sleeper = child->pid();
    (void)child->kill_handle();
    // Leave the child running: release the object without killing it.
    new ts::ChildProcess(std::move(*child));
  }).join();
  std::printf("%d\n", sleeper);
  std::fflush(stdout);
  std::this_thread::sleep_for(400ms);  // the spawning thread is gone: the sleeper must live on
  std::printf("alive\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(100ms);
  ::kill(::getpid(), SIGKILL);
  return 0;
}();

ts::SpawnOptions shell(const std::string& script, std::vector<std::string> extra = {}) {
  ts::SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", script, "sh"};
  for (auto& e : extra) o.args.push_back(e);
  return o;
}

class ProcessTest : public ::testing::TestWithParam<bool> {
 protected:
  ts::SpawnOptions with_mode(ts::SpawnOptions o) {
    o.kill_with_parent = GetParam();
    return o;
  }
  ts::Runtime runtime{2, 4};
};

INSTANTIATE_TEST_SUITE_P(BothSpawnPaths, ProcessTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "tied" : "plain"; });

TEST_P(ProcessTest, PassesArgumentsEnvironmentAndDirectoryExactly) {
  auto o =
      with_mode(shell(R"sh(printf '%s|' "$@"; printf '%s|' "$TS_X" "$(pwd)"; printf 'err' >&2)sh",
                      {"a b", "", "--x=1"}));
  o.env = std::vector<std::string>{"TS_X=valore", "PATH=/usr/bin:/bin"};
  o.cwd = "/tmp";
  auto run = block_on(runtime, ts::run_process(std::move(o), std::nullopt, {}));
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_FALSE(run->timed_out);
  EXPECT_EQ(run->out.bytes, "a b||--x=1|valore|/tmp|");
  EXPECT_EQ(run->err.bytes, "err");
  EXPECT_TRUE(run->exit.success());
}

TEST_P(ProcessTest, FeedsInputWhileCollectingOutput) {
  // More than a pipe holds in both directions: a run that wrote first and read after would block.
  std::string input(3 << 20, 'x');
  for (std::size_t i = 0; i < input.size(); i += 1000) input[i] = '\n';
  auto run = block_on(runtime, ts::run_process(with_mode(shell("cat; echo fine >&2")), input, {}));
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_TRUE(run->input.ok()) << run->input.error();
  EXPECT_EQ(run->out.bytes, input);
  EXPECT_EQ(run->err.bytes, "fine\n");
}

TEST_P(ProcessTest, ReportsExitCodeSignalAndStartFailure) {
  auto code = ts::spawn_process(with_mode(shell("exit 7")));
  ASSERT_TRUE(code.ok()) << code.error();
  auto st = code->wait();
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->code, std::optional<int>(7));
  EXPECT_EQ(st->signal, std::nullopt);

  auto killed = ts::spawn_process(with_mode(shell("sleep 30")));
  ASSERT_TRUE(killed.ok());
  ASSERT_TRUE(killed->kill().ok());
  st = block_on(runtime, killed->async_wait());
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->signal, std::optional<int>(SIGKILL));
  EXPECT_EQ(st->code, std::nullopt);
  // Killing again after the exit was collected is harmless and reaches nobody else.
  EXPECT_TRUE(killed->kill().ok());

  auto o = with_mode(ts::SpawnOptions{});
  o.program = "/nonexistent/llama-server";
  auto missing = ts::spawn_process(o);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "/nonexistent/llama-server: No such file or directory");
}

TEST_P(ProcessTest, DroppedChildIsKilledAndReaped) {
  pid_t pid;
  {
    auto child = ts::spawn_process(with_mode(shell("sleep 30")));
    ASSERT_TRUE(child.ok());
    pid = child->pid();
  }
  // Reaped: no zombie is left, so the pid no longer names a process of ours.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_P(ProcessTest, KillHandleWorksWhileTheOwnerWaits) {
  auto child = ts::spawn_process(with_mode(shell("sleep 30")));
  ASSERT_TRUE(child.ok());
  auto handle = child->kill_handle();
  EXPECT_EQ(handle.pid(), child->pid());
  std::thread killer([&] {
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(handle.kill().ok());
  });
  auto st = block_on(runtime, child->async_wait());
  killer.join();
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->signal, std::optional<int>(SIGKILL));
}

TEST_P(ProcessTest, RunLimitsTimeOutputAndBrokenInput) {
  ts::RunOptions quick;
  quick.timeout = 200ms;
  auto slow = block_on(runtime, ts::run_process(with_mode(shell("echo partial; exec sleep 30")),
                                                std::nullopt, quick));
  ASSERT_TRUE(slow.ok()) << slow.error();
  EXPECT_TRUE(slow->timed_out);
  EXPECT_EQ(slow->out.bytes, "partial\n");

  ts::RunOptions small;
  small.stdout_limit = 1000;
  auto big = block_on(runtime, ts::run_process(with_mode(shell("exec yes")), std::nullopt, small));
  ASSERT_TRUE(big.ok()) << big.error();
  EXPECT_TRUE(big->out.exceeded);
  EXPECT_EQ(big->out.bytes.size(), 1001u);
  EXPECT_FALSE(big->timed_out);

  // A drained standard error keeps its first bytes and lets the run finish.
  ts::RunOptions drained;
  drained.stderr_limit = 10;
  drained.drain_stderr = true;
  auto chatty = block_on(runtime, ts::run_process(with_mode(shell("yes e | head -c 3000000 >&2; "
                                                                  "echo fatto")),
                                                  std::nullopt, drained));
  ASSERT_TRUE(chatty.ok()) << chatty.error();
  EXPECT_EQ(chatty->out.bytes, "fatto\n");
  EXPECT_EQ(chatty->err.bytes, "e\ne\ne\ne\ne\n");
  EXPECT_TRUE(chatty->err.exceeded);
  EXPECT_TRUE(chatty->exit.success());

  // A child that exits without reading: the writer's broken pipe is reported next to the exit.
  auto refused = block_on(runtime, ts::run_process(with_mode(shell("echo no >&2; exit 3")),
                                                   std::string(8 << 20, 'x'), {}));
  ASSERT_TRUE(refused.ok()) << refused.error();
  EXPECT_FALSE(refused->input.ok());
  EXPECT_EQ(refused->input.error(), "Broken pipe");
  EXPECT_EQ(refused->exit.code, std::optional<int>(3));
  EXPECT_EQ(refused->err.bytes, "no\n");
}

TEST(ProcessTied, ChildDiesWithItsParentNotWithTheSpawningThread) {
  ts::Runtime runtime{2, 4};
  ts::SpawnOptions o;
  o.program = "/proc/self/exe";
  o.env = std::vector<std::string>{"TS_PROCESS_TEST_ORPHAN_PARENT=1"};
  auto run = block_on(runtime, ts::run_process(std::move(o), std::nullopt, {}));
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit.signal, std::optional<int>(SIGKILL));
  auto newline = run->out.bytes.find('\n');
  ASSERT_NE(newline, std::string::npos) << run->out.bytes;
  pid_t sleeper = std::stoi(run->out.bytes.substr(0, newline));
  EXPECT_NE(run->out.bytes.find("alive"), std::string::npos);
  EXPECT_TRUE(process_ends_within(sleeper, 5000ms));
}

}  // namespace
