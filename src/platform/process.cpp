/*
 * Starts and supervises child processes on Linux. spawn_process hands each start to one permanent
 * Spawner thread, which builds the three stdio ends, starts the child with posix_spawn or with
 * fork and exec plus a parent-death signal, and opens a pidfd. ChildProcess uses that pidfd for
 * kill and wait and kills and reaps an unfinished child when dropped. run_process drives a child
 * from asio coroutines: it writes input and reads both outputs concurrently under byte limits, and
 * races all of it against a deadline timer. The rest are small helpers for pipes, SIGPIPE, the
 * environment and a thread with a chosen stack size.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

// The process's own environment: used when no environment is given, and copied by
// current_environment.
extern char** environ;

namespace ts {

namespace {

// Completion token that returns the error code inside a tuple instead of throwing, so each await
// checks it.
constexpr auto kTupled = asio::experimental::as_tuple(asio::use_awaitable);

constexpr int kPidfdWaitType = 3;  // P_PIDFD; glibc 2.36 does not name it yet

std::string errno_text(int err) {
  return std::strerror(err);
}

// Raw system calls: each returns -1 and sets errno on failure.
int sys_pidfd_open(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int sys_pidfd_send_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

Status kill_pidfd(int pidfd) {
  if (pidfd < 0) return fail("processo senza handle");
  if (sys_pidfd_send_signal(pidfd, SIGKILL) == 0) return {};
  if (errno == ESRCH) return {};  // already ended (and maybe reaped): nothing left to kill
  return fail(errno_text(errno));
}

// si_status holds the exit code for a normal exit and the signal number otherwise. exit(3) gives
// code 3, and SIGKILL gives signal 9.
ExitStatus exit_from(const siginfo_t& info) {
  ExitStatus status;
  if (info.si_code == CLD_EXITED) {
    status.code = info.si_status;
  } else {
    status.signal = info.si_status;
  }
  return status;
}

void ignore_sigpipe_once() {
  ignore_broken_pipes();
}

// All spawns run on this one thread, which never ends: PR_SET_PDEATHSIG fires when the creating
// thread exits, and a runtime or GTK thread may end long before the child should.
class Spawner {
 public:
  static Spawner& instance() {
    static Spawner* spawner = new Spawner;  // never destroyed: its thread must outlive every child
    return *spawner;
  }

  template <typename F>
  auto run(F f) -> std::invoke_result_t<F> {
    // The queued job refers to `task` on this stack. That works because result.get() blocks until
    // the spawner thread has run it, and an exception thrown by `f` comes back out of get().
    std::packaged_task<std::invoke_result_t<F>()> task(std::move(f));
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.emplace_back([&task] { task(); });
    }
    wake_.notify_one();
    return result.get();
  }

 private:
  Spawner() {
    // The detached thread loops forever and runs jobs one at a time, in the order they were
    // queued.
    std::thread([this] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(mutex_);
          // The predicate covers spurious wakeups and jobs queued before the thread began waiting.
          wake_.wait(lock, [this] { return !jobs_.empty(); });
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        // The job runs outside the lock, so other callers can queue meanwhile.
        job();
      }
    }).detach();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
};

struct StreamEnds {
  PipeEnd child;   // the end the child gets as fd 0, 1 or 2
  PipeEnd parent;  // our end, for a pipe
};

Result<StreamEnds> make_stream(Stdio mode, bool is_input) {
  StreamEnds ends;
  // Inherit leaves both ends empty, so the child keeps this process's descriptor.
  if (mode == Stdio::Inherit) return ends;
  if (mode == Stdio::Null) {
    int fd = ::open("/dev/null", (is_input ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    if (fd < 0) return fail("/dev/null: " + errno_text(errno));
    ends.child.reset(fd);
    return ends;
  }
  // Both pipe ends carry O_CLOEXEC. Only the copy that dup2 places at 0, 1 or 2 in the child
  // survives exec.
  auto pipe = make_pipe(/*nonblocking_write=*/false);
  if (!pipe) return pipe.pass_on("pipe: ");
  auto& [read_end, write_end] = *pipe;
  if (is_input) {
    ends.child = std::move(read_end);
    ends.parent = std::move(write_end);
  } else {
    ends.child = std::move(write_end);
    ends.parent = std::move(read_end);
  }
  return ends;
}

struct Prepared {
  // Every string is pushed before any pointer is taken from it, so no later growth can move the
  // characters argv and envp point to.
  std::vector<std::string> strings;  // argv then envp storage
  std::vector<char*> argv;
  std::vector<char*> envp;
  char** env_ptr = environ;
};

Prepared prepare_arguments(const SpawnOptions& options) {
  Prepared p;
  p.strings.push_back(options.program.string());
  for (const auto& a : options.args) p.strings.push_back(a);
  // argc marks where the program and its arguments end and the environment strings begin.
  std::size_t argc = p.strings.size();
  if (options.env) {
    for (const auto& e : *options.env) p.strings.push_back(e);
  }
  for (std::size_t i = 0; i < argc; ++i) p.argv.push_back(p.strings[i].data());
  p.argv.push_back(nullptr);
  if (options.env) {
    for (std::size_t i = argc; i < p.strings.size(); ++i) p.envp.push_back(p.strings[i].data());
    p.envp.push_back(nullptr);
    p.env_ptr = p.envp.data();
  }
  return p;
}

// posix_spawn: the ordinary way, when the child need not die with us.
Result<pid_t> spawn_plain(const SpawnOptions& options, Prepared& p, StreamEnds* streams) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int target = 0; target < 3; ++target) {
    if (streams[target].child) {
      posix_spawn_file_actions_adddup2(&actions, streams[target].child.get(), target);
    }
  }
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
  // Descriptors that other libraries opened without O_CLOEXEC must not leak into the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // The child starts with no signals blocked and SIGPIPE at its default. An ignored disposition
  // would otherwise pass through exec from this process, which ignores SIGPIPE.
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  // argv[0] is used as the path itself, with no PATH search. The return value is an error number;
  // errno is not set.
  int rc = ::posix_spawn(&pid, p.argv[0], &actions, &attr, p.argv.data(), p.env_ptr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(options.program.string() + ": " + errno_text(rc));
  return pid;
}

// fork + exec, for a child that must die with us: posix_spawn cannot set PR_SET_PDEATHSIG. The
// child runs only async-signal-safe calls until exec; an exec failure comes back through a CLOEXEC
// pipe.
Result<pid_t> spawn_tied_to_parent(const SpawnOptions& options, Prepared& p, StreamEnds* streams) {
  int errpipe[2];
  // A successful execve closes the CLOEXEC write end, so the parent's read sees end of file. A
  // failure writes its errno instead.
  if (::pipe2(errpipe, O_CLOEXEC) != 0) return fail("pipe: " + errno_text(errno));
  PipeEnd err_read(errpipe[0]), err_write(errpipe[1]);
  // Everything the child needs is computed before fork, so the child allocates nothing.
  const int child_fds[3] = {streams[0].child.get(), streams[1].child.get(), streams[2].child.get()};
  const char* cwd = options.cwd ? options.cwd->c_str() : nullptr;
  const pid_t parent = ::getpid();

  pid_t pid = ::fork();
  if (pid < 0) return fail(options.program.string() + ": " + errno_text(errno));
  if (pid == 0) {
    int err = 0;
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
      err = errno;
    } else if (::getppid() != parent) {
      ::_exit(127);  // we are already gone: do not start an orphan
    }
    for (int target = 0; err == 0 && target < 3; ++target) {
      if (child_fds[target] < 0) continue;
      // dup2 onto the same number does nothing and would leave O_CLOEXEC set, so the flag is
      // cleared directly.
      if (child_fds[target] == target) {
        if (::fcntl(target, F_SETFD, 0) != 0) err = errno;
      } else if (::dup2(child_fds[target], target) < 0) {
        err = errno;
      }
    }
    if (err == 0 && cwd && ::chdir(cwd) != 0) err = errno;
    if (err == 0) {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(SIGPIPE, &dfl, nullptr);
      sigset_t empty;
      sigemptyset(&empty);
      ::sigprocmask(SIG_SETMASK, &empty, nullptr);
      ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
      ::execve(p.argv[0], p.argv.data(), p.env_ptr);
      err = errno;
    }
    ssize_t ignored = ::write(err_write.get(), &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  }
  // The parent's copy of the write end must close, or the read below would never see end of file.
  err_write.reset();
  int child_err = 0;
  ssize_t n;
  do {
    n = ::read(err_read.get(), &child_err, sizeof child_err);
  } while (n < 0 && errno == EINTR);
  // A full int means exec failed. The child has already exited, so it is reaped before the error
  // is returned. Zero bytes means exec succeeded.
  if (n == static_cast<ssize_t>(sizeof child_err)) {
    int ignored;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return fail(options.program.string() + ": " + errno_text(child_err));
  }
  return pid;
}

}  // namespace

PipeEnd& PipeEnd::operator=(PipeEnd&& other) noexcept {
  // The guard stops a self-move from closing the descriptor it is about to keep.
  if (this != &other) reset(other.release());
  return *this;
}

void enlarge_pipe(const PipeEnd& end, int bytes) {
  (void)::fcntl(end.get(), F_SETPIPE_SZ, bytes);
}

int PipeEnd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void PipeEnd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Status ProcessKillHandle::kill() {
  Status s = kill_pidfd(pidfd_.get());
  pidfd_.reset();  // one kill per handle
  return s;
}

// The moved-from object keeps no pidfd, so its destructor finds nothing to kill.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      exit_(std::exchange(other.exit_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child this object held is killed and reaped before another takes its place.
    kill_and_reap();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
    exit_ = std::exchange(other.exit_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  kill_and_reap();
}

void ChildProcess::kill_and_reap() noexcept {
  // A moved-from or already-waited child needs nothing. Closing stdin first releases a child that
  // is blocked writing input back.
  if (!pidfd_ || exit_) return;
  stdin_.reset();
  (void)kill_pidfd(pidfd_.get());
  (void)wait();
}

Status ChildProcess::kill() {
  return kill_pidfd(pidfd_.get());
}

ProcessKillHandle ChildProcess::kill_handle() const {
  // The duplicate lets the handle kill on its own and close without touching ours. Without a
  // pidfd, fcntl gives -1 and the handle's kill fails.
  return ProcessKillHandle(pid_, PipeEnd(::fcntl(pidfd_.get(), F_DUPFD_CLOEXEC, 0)));
}

Result<ExitStatus> ChildProcess::wait() {
  // The status is cached because a reaped child cannot be waited for again.
  if (exit_) return *exit_;
  siginfo_t info{};
  while (::waitid(static_cast<idtype_t>(kPidfdWaitType), static_cast<id_t>(pidfd_.get()), &info,
                  WEXITED) != 0) {
    if (errno != EINTR) return fail(errno_text(errno));
  }
  exit_ = exit_from(info);
  return *exit_;
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  if (exit_) return std::optional<ExitStatus>(*exit_);
  siginfo_t info{};
  while (::waitid(static_cast<idtype_t>(kPidfdWaitType), static_cast<id_t>(pidfd_.get()), &info,
                  WEXITED | WNOHANG) != 0) {
    if (errno != EINTR) return fail(errno_text(errno));
  }
  // With WNOHANG and the child still running, waitid leaves si_pid at the zero it was given.
  if (info.si_pid == 0) return std::optional<ExitStatus>();
  exit_ = exit_from(info);
  return std::optional<ExitStatus>(*exit_);
}

asio::awaitable<Result<ExitStatus>> ChildProcess::async_wait() {
  if (exit_) co_return *exit_;
  // A pidfd turns readable when its process has ended. The descriptor object closes what it holds,
  // so it watches a duplicate.
  int watch_fd = ::fcntl(pidfd_.get(), F_DUPFD_CLOEXEC, 0);
  if (watch_fd < 0) co_return fail(errno_text(errno));
  asio::posix::stream_descriptor watch(co_await asio::this_coro::executor, watch_fd);
  // try_wait runs before every wait, so an exit that happened before the watch was set up is still
  // seen.
  for (;;) {
    auto r = try_wait();
    if (!r) co_return r.pass_on();
    if (*r) co_return **r;
    auto [ec] = co_await watch.async_wait(asio::posix::descriptor_base::wait_read, kTupled);
    if (ec) co_return fail(ec.message());
  }
}

Result<ChildProcess> spawn_process(SpawnOptions options) {
  // SIGPIPE is ignored before the first child exists, so writing to a child that closed its input
  // fails with EPIPE instead of ending this process.
  ignore_sigpipe_once();
  // `options` is captured by reference; run blocks until the lambda has finished with it.
  return Spawner::instance().run([&options]() -> Result<ChildProcess> {
    StreamEnds streams[3];
    const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
    for (int i = 0; i < 3; ++i) {
      auto s = make_stream(modes[i], i == 0);
      if (!s) return s.pass_on();
      streams[i] = std::move(*s);
    }
    Prepared prepared = prepare_arguments(options);
    auto pid = options.kill_with_parent ? spawn_tied_to_parent(options, prepared, streams)
                                        : spawn_plain(options, prepared, streams);
    if (!pid) return pid.pass_on();

    ChildProcess child;
    child.pid_ = *pid;
    // Nobody but us reaps this child, so its pid cannot be reused before the pidfd names it.
    int pidfd = sys_pidfd_open(*pid);
    // Without a pidfd the child could not be managed, so it is killed and reaped before the
    // failure is returned.
    if (pidfd < 0) {
      int err = errno;
      ::kill(*pid, SIGKILL);
      int ignored;
      while (::waitpid(*pid, &ignored, 0) < 0 && errno == EINTR) {
      }
      return fail("pidfd_open: " + errno_text(err));
    }
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    child.pidfd_.reset(pidfd);
    child.stdin_ = std::move(streams[0].parent);
    child.stdout_ = std::move(streams[1].parent);
    child.stderr_ = std::move(streams[2].parent);
    return child;
  });
}

void ignore_broken_pipes() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

void set_environment_default(const char* name, const char* value) {
  ::setenv(name, value, /*overwrite=*/0);
}

Status run_with_stack(std::size_t stack_bytes, const std::function<void()>& job) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  // The capture-less lambda converts to the function pointer pthread_create needs. pthread_join
  // below keeps `job` alive for the thread's whole run.
  const int err = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
      },
      const_cast<std::function<void()>*>(&job));
  pthread_attr_destroy(&attr);
  // pthread_create returns its error number instead of setting errno.
  if (err != 0) return fail(errno_text(err));
  pthread_join(thread, nullptr);
  return {};
}

Result<std::pair<PipeEnd, PipeEnd>> make_pipe(bool nonblocking_write) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno_text(errno));
  std::pair<PipeEnd, PipeEnd> ends{PipeEnd(fds[0]), PipeEnd(fds[1])};
  // Only the write end is made nonblocking; write_some treats a full pipe as zero bytes written.
  if (nonblocking_write) ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  return ends;
}

Result<std::size_t> write_some(const PipeEnd& end, std::string_view bytes) {
  for (;;) {
    const ssize_t n = ::write(end.get(), bytes.data(), bytes.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    // A full nonblocking pipe accepts nothing: that is reported as 0 bytes, not as a failure.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t{0};
    if (errno != EINTR) return fail(errno_text(errno));
  }
}

std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) env.emplace_back(*entry);
  return env;
}

asio::awaitable<Status> async_write_all(PipeEnd pipe, std::string bytes) {
  if (!pipe) co_return fail("canale di input assente");
  // The stream descriptor owns the released descriptor and closes it when this coroutine ends,
  // which gives the child end of file on its input.
  asio::posix::stream_descriptor out(co_await asio::this_coro::executor, pipe.release());
  std::size_t written = 0;
  while (written < bytes.size()) {
    auto [ec, n] = co_await out.async_write_some(
        asio::buffer(bytes.data() + written, bytes.size() - written), kTupled);
    if (ec) co_return fail(ec.message());
    // A write accepting nothing without an error would loop forever, so it ends the feed as a
    // failure.
    if (n == 0) co_return fail("scrittura senza byte accettati");
    written += n;
  }
  co_return Status{};
}

namespace {

// Reads to the end or until more than `limit` bytes have come; then `on_exceeded` runs (the run
// kills its child there, so the other pipe ends too). With `drain`, what comes past the limit is
// read and dropped instead, to the end.
asio::awaitable<Status> read_into(PipeEnd pipe, std::size_t limit, PipeRead& into, bool drain,
                                  std::function<void()> on_exceeded) {
  if (!pipe) co_return Status{};
  asio::posix::stream_descriptor in(co_await asio::this_coro::executor, pipe.release());
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    auto [ec, n] = co_await in.async_read_some(asio::buffer(buffer), kTupled);
    if (n > 0 && drain) {
      // Draining keeps at most `limit` bytes and discards the rest, but reads on until end of
      // file. Example: limit 10, 8 kept, 5 arriving gives room 2; two bytes are appended and
      // exceeded is set.
      const std::size_t room = limit - std::min(limit, into.bytes.size());
      into.bytes.append(buffer.data(), std::min(n, room));
      if (n > room) into.exceeded = true;
    } else if (n > 0) {
      // Room reaches limit + 1, so going over shows as a size above the limit. Example: limit 10,
      // 8 kept, 5 arriving appends 3, and 11 > 10 triggers on_exceeded.
      const std::size_t room = limit + 1 - std::min(limit + 1, into.bytes.size());
      into.bytes.append(buffer.data(), std::min(n, room));
      if (into.bytes.size() > limit) {
        into.exceeded = true;
        on_exceeded();
        co_return Status{};
      }
    }
    // Bytes from the last read are stored before end of file ends the loop.
    if (ec == asio::error::eof) co_return Status{};
    if (ec) co_return fail(ec.message());
  }
}

}  // namespace

asio::awaitable<Result<RunOutcome>> run_process(SpawnOptions options,
                                                std::optional<std::string> input,
                                                RunOptions limits) {
  // Both outputs are always piped. Input is piped only when there is some to write.
  options.stdout_mode = Stdio::Pipe;
  options.stderr_mode = Stdio::Pipe;
  if (input) options.stdin_mode = Stdio::Pipe;
  auto spawned = spawn_process(std::move(options));
  if (!spawned) co_return spawned.pass_on();
  auto running = run_process(std::move(*spawned), std::move(input), limits);
  co_return co_await std::move(running);
}

asio::awaitable<Result<RunOutcome>> run_process(ChildProcess child,
                                                std::optional<std::string> input,
                                                RunOptions limits) {
  using namespace asio::experimental::awaitable_operators;
  // `child` is dropped on every way out: that kills and reaps an unfinished run, also when the
  // calling task is abandoned while it waits here.
  auto exec = co_await asio::this_coro::executor;
  RunOutcome outcome;
  // Called by read_into on an exceeded limit; it only signals the child, and reaping happens in
  // the later wait or when `child` is dropped.
  auto kill_child = [&child] { (void)child.kill(); };
  // Input and both outputs move at the same time, so a child that writes before it has read all
  // its input can never block against a full pipe.
  auto feed = [&]() -> asio::awaitable<Status> {
    if (!input) co_return Status{};
    auto writing = async_write_all(std::move(child.stdin_pipe()), std::move(*input));
    co_return co_await std::move(writing);
  };
  auto collect = [&]() -> asio::awaitable<Result<ExitStatus>> {
    auto writing = feed();
    auto reading_out = read_into(std::move(child.stdout_pipe()), limits.stdout_limit, outcome.out,
                                 false, kill_child);
    auto reading_err = read_into(std::move(child.stderr_pipe()), limits.stderr_limit, outcome.err,
                                 limits.drain_stderr, kill_child);
    // The && operator runs the feed and both reads concurrently and yields all three results once
    // each has finished.
    auto all = std::move(writing) && std::move(reading_out) && std::move(reading_err);
    auto [written, read_out, read_err] = co_await std::move(all);
    outcome.input = std::move(written);
    // A failed input write is only recorded in the outcome, while a failed read ends the run with
    // that failure.
    if (!read_out) co_return read_out.pass_on();
    if (!read_err) co_return read_err.pass_on();
    // The exit is awaited only after both outputs have ended.
    auto exiting = child.async_wait();
    co_return co_await std::move(exiting);
  };
  asio::steady_timer deadline(exec, limits.timeout);
  auto collecting = collect();
  auto expiring = deadline.async_wait(kTupled);
  // The || operator races the run against the deadline and cancels whichever loses. Index 0 of the
  // result is the run, and index 1 is the timer.
  auto race = std::move(collecting) || std::move(expiring);
  auto first = co_await std::move(race);
  // Any error code the timer reports is not examined; reaching this branch alone marks the run as
  // timed out.
  if (first.index() == 1) {
    outcome.timed_out = true;
    co_return outcome;  // `child` is dropped here: killed and reaped
  }
  auto& exit = std::get<0>(first);
  if (!exit) co_return exit.pass_on();
  outcome.exit = *exit;
  co_return outcome;
}

}  // namespace ts
