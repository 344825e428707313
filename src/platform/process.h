// Child processes. spawn_process() starts a program with its arguments and environment and, for
// each standard stream, a pipe, /dev/null or the caller's own stream. The child is named by a pidfd
// from the start: kill() and the waits go through it, so they can never reach an unrelated process
// that inherited a recycled pid. Pipes are O_CLOEXEC, so no other child inherits them.
//
// Ownership: a ChildProcess is responsible for reaping its process. Dropping one whose exit has not
// been collected kills the process (SIGKILL) and reaps it, so a child never outlives the object
// that owns it and never stays a zombie. When another party must be able to kill the process while
// the owner waits for it (the model server: the shared state kills, the watcher waits), hand that
// party a ProcessKillHandle from kill_handle().
//
// kill_with_parent: the child gets SIGKILL when this program ends, crash included
// (PR_SET_PDEATHSIG). That signal fires when the *thread* that created the child ends, so every
// spawn runs on one dedicated spawner thread that lives as long as the process.
//
// The first spawn sets SIGPIPE to ignored for the whole program, so a write to a child that stopped
// reading fails with EPIPE instead of killing us; children get the default disposition back.
//
// Used by the model runtime (llama-server) and by the extractor runner.
#pragma once

#include "base/result.h"

#include <sys/types.h>
#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ts {

// One owned file descriptor (a pipe end, a pidfd); closed when dropped.
class PipeEnd {
 public:
  PipeEnd() = default;
  explicit PipeEnd(int fd) : fd_(fd) {}
  PipeEnd(PipeEnd&& other) noexcept : fd_(other.release()) {}
  PipeEnd& operator=(PipeEnd&& other) noexcept;
  PipeEnd(const PipeEnd&) = delete;
  PipeEnd& operator=(const PipeEnd&) = delete;
  ~PipeEnd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int release();
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Asks for a pipe buffer of `bytes`; the system's default size stays where it refuses.
void enlarge_pipe(const PipeEnd& end, int bytes);

// A pipe, both ends close-on-exec, as {read end, write end}; with `nonblocking_write` a write to a
// full pipe returns at once. The failure text is the system's.
Result<std::pair<PipeEnd, PipeEnd>> make_pipe(bool nonblocking_write);

// One write to a non-blocking pipe, retried when interrupted: the bytes it took (0 when the pipe
// is full), or the system's failure (the reader has gone).
Result<std::size_t> write_some(const PipeEnd& end, std::string_view bytes);

// From here on a write to a pipe whose reader has gone fails with EPIPE instead of ending the
// program (SIGPIPE ignored, once for the whole process; children get the default back).
void ignore_broken_pipes();

// Sets an environment variable unless it is already set; for decisions taken while the program
// still has one thread.
void set_environment_default(const char* name, const char* value);

// Runs `job` on a thread of its own with a stack of `stack_bytes`, and waits for it. Fails only
// when no such thread can be made (the system's reason).
Status run_with_stack(std::size_t stack_bytes, const std::function<void()>& job);

// How a process ended: exactly one of the two is present once it has ended.
struct ExitStatus {
  std::optional<int> code;    // the exit code, when the process exited
  std::optional<int> signal;  // the signal number, when a signal ended it
  bool success() const { return code && *code == 0; }
};

enum class Stdio { Null, Inherit, Pipe };

struct SpawnOptions {
  std::filesystem::path program;                // started as given, no PATH search
  std::vector<std::string> args;                // argv[1..]; argv[0] is the program path
  std::optional<std::vector<std::string>> env;  // "NAME=value" entries; absent: our environment
  std::optional<std::filesystem::path> cwd;     // absent: our working directory
  Stdio stdin_mode = Stdio::Null;
  Stdio stdout_mode = Stdio::Null;
  Stdio stderr_mode = Stdio::Null;
  bool kill_with_parent = false;  // SIGKILL the child when this program ends
};

// A second handle that can kill the process but does not wait for it. Killing an exited or
// already reaped process through it is harmless: the pidfd still names the original process.
class ProcessKillHandle {
 public:
  ProcessKillHandle(pid_t pid, PipeEnd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  pid_t pid() const { return pid_; }
  // SIGKILL. Fails only when the signal cannot be sent for another reason than the process being
  // gone.
  Status kill();

 private:
  pid_t pid_;
  PipeEnd pidfd_;
};

class ChildProcess {
 public:
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();  // kills and reaps a process whose exit was not collected

  pid_t pid() const { return pid_; }
  int pidfd() const { return pidfd_.get(); }

  // The parent's ends of the pipes asked for (invalid otherwise); take them to own them.
  PipeEnd& stdin_pipe() { return stdin_; }
  PipeEnd& stdout_pipe() { return stdout_; }
  PipeEnd& stderr_pipe() { return stderr_; }

  // SIGKILL through the pidfd; harmless after the exit.
  Status kill();
  ProcessKillHandle kill_handle() const;

  // Collects the exit: blocking, non-blocking (nullopt while running), or as a task that waits
  // on the pidfd without holding a thread.
  Result<ExitStatus> wait();
  Result<std::optional<ExitStatus>> try_wait();
  asio::awaitable<Result<ExitStatus>> async_wait();

  bool reaped() const { return exit_.has_value(); }

 private:
  friend Result<ChildProcess> spawn_process(SpawnOptions options);
  ChildProcess() = default;
  void kill_and_reap() noexcept;

  pid_t pid_ = -1;
  PipeEnd pidfd_;
  PipeEnd stdin_, stdout_, stderr_;
  std::optional<ExitStatus> exit_;
};

// Starts the process. The failure text names the program and the system's reason, e.g.
// "/opt/x/llama-server: No such file or directory".
Result<ChildProcess> spawn_process(SpawnOptions options);

// This program's environment, as "NAME=value" entries (to hand a child a changed copy).
std::vector<std::string> current_environment();

// Writes every byte to the pipe, retrying partial writes, then closes it. A write that accepts no
// byte fails too. Runs on the caller's executor without blocking a thread.
asio::awaitable<Status> async_write_all(PipeEnd pipe, std::string bytes);

// What was read of a pipe. Reading stops once more than its limit has arrived, with `exceeded`
// set (the bytes kept are then limit + 1 at most).
struct PipeRead {
  std::string bytes;
  bool exceeded = false;
};

// One complete run: the input is written while both outputs are collected (so a child that writes
// before it has read all its input never blocks), then the exit is awaited, all within `timeout`.
// An output over its limit stops the reading and kills the child. On a time-out, or when the
// calling task is abandoned, the child is killed and reaped; what was collected is kept.
// With `drain_stderr`, standard error past its limit is read and dropped instead: a chatty child
// neither blocks on a full pipe nor loses its run for it.
struct RunOptions {
  std::size_t stdout_limit = 64u << 20;
  std::size_t stderr_limit = 1u << 20;
  bool drain_stderr = false;
  std::chrono::milliseconds timeout{std::chrono::minutes(2)};
};
struct RunOutcome {
  bool timed_out = false;
  ExitStatus exit;    // meaningful when !timed_out
  Status input;       // the writer's result (ok when no input was asked for)
  PipeRead out, err;  // what was collected (also after a time-out)
};
// Stdout and stderr are piped here whatever `options` asked, stdin when `input` is present. A
// failed start, a failed read and a failed wait are the Result's error.
asio::awaitable<Result<RunOutcome>> run_process(SpawnOptions options,
                                                std::optional<std::string> input,
                                                RunOptions limits);
// The same for a process the caller started itself (to word a failed start its own way, or to
// prepare the pipes); it must have been spawned with the pipes the run uses.
asio::awaitable<Result<RunOutcome>> run_process(ChildProcess child,
                                                std::optional<std::string> input,
                                                RunOptions limits);

}  // namespace ts
