/*
 * Locates the built extractor, its OCR data and the test fixtures from environment variables,
 * falling back to paths relative to the working directory, and runs a program as a child process
 * with its standard input, output and error on pipes. run_program writes the input in timed pieces
 * while polling both outputs, so neither side blocks on a full pipe. It then reaps the child to
 * collect its exit code, peak memory and elapsed time. extract and render wrap it with the
 * extractor's arguments and the OCR root.
 */
#include "program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Walked by run_program to copy this process's environment into the child's, minus the keys the
// options override.
extern char** environ;

namespace ts::extractor::testing {

// Without TESSARY_BUILD_DIR the path is relative to the working directory,
// "build/out/share/extractor/ts-extractor".
std::filesystem::path extractor_program() {
  const char* build = std::getenv("TESSARY_BUILD_DIR");
  return std::filesystem::path(build ? build : "build") / "out/share/extractor/ts-extractor";
}

std::filesystem::path ocr_root() {
  const char* build = std::getenv("TESSARY_BUILD_DIR");
  return std::filesystem::path(build ? build : "build") / "out/share/ocr";
}

// Without TESSARY_SOURCE_DIR the fixture is looked up under the working directory.
std::filesystem::path fixture(const std::string& name) {
  const char* source = std::getenv("TESSARY_SOURCE_DIR");
  return std::filesystem::path(source ? source : ".") / "tests/fixtures/extractor" / name;
}

// Reads the whole file as bytes and throws if it cannot be opened, so a missing fixture fails
// loudly instead of giving an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::string& input, const RunOptions& options) {
  // A write to a child that has closed its input then fails with an error instead of killing the
  // test; that error is reported as write_failed.
  signal(SIGPIPE, SIG_IGN);
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps every pipe end out of the child except the three that dup2 installs as 0,
  // 1 and 2. Otherwise the child would hold its own stdin's write end and never see end of input.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  // argv points into argv_text's strings, so argv_text must stay alive until posix_spawn has run.
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  // Inherited entries whose key the options also set are dropped, and the options' values are
  // appended, so each key appears once. For example, env {"TESSARY_OCR_ROOT": "/x"} replaces any
  // inherited TESSARY_OCR_ROOT.
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string key = entry.substr(0, entry.find('='));
    if (!options.env.count(key)) env_text.push_back(entry);
  }
  for (auto& [k, v] : options.env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The child's peak memory starts from this process's peak when it is spawned: bring that down
  // to what this process holds now, so the figure is the child's own (plus at most our present
  // size).
  std::ofstream("/proc/self/clear_refs") << "5";
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends so that the output pipes reach end of file when the child
  // exits.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) throw std::runtime_error("spawn: " + std::string(std::strerror(rc)));

  ProgramRun run;
  int in_fd = in_pipe[1];
  // Non-blocking, so a full pipe gives a short write or EAGAIN instead of stalling while the
  // child's output is left unread.
  fcntl(in_fd, F_SETFL, O_NONBLOCK);
  std::size_t written = 0;
  // A chunk of 0 means the whole input in one piece. With 10000 bytes and chunk 4096, the pieces
  // end at 4096, 8192 and 10000, with options.pause between them.
  std::size_t chunk = options.chunk ? options.chunk : input.size();
  std::size_t chunk_end = std::min(chunk, input.size());
  auto next_write = start;
  // Empty input is closed at once, so the child reads end of file immediately.
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int fds[2] = {out_pipe[0], err_pipe[0]};
  std::string* sinks[2] = {&run.out, &run.err};
  bool open[2] = {true, true};
  char buf[65536];
  while (open[0] || open[1]) {
    pollfd p[3];
    int n = 0;
    for (int k = 0; k < 2; ++k)
      if (open[k]) p[n++] = {fds[k], POLLIN, 0};
    // The input is polled only once the pause has passed. While it is waiting, the 10 ms timeout
    // lets the loop notice the pause ending promptly.
    bool want_write = in_fd >= 0 && std::chrono::steady_clock::now() >= next_write;
    if (want_write) p[n++] = {in_fd, POLLOUT, 0};
    int timeout = in_fd >= 0 && !want_write ? 10 : 1000;
    if (poll(p, n, timeout) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (!p[i].revents) continue;
      // A write that makes no progress (EAGAIN) leaves the counters as they are and is retried on
      // the next pass.
      if (p[i].fd == in_fd) {
        ssize_t w = write(in_fd, input.data() + written, chunk_end - written);
        if (w < 0 && errno != EAGAIN) {
          run.write_failed = true;
          close(in_fd);
          in_fd = -1;
          continue;
        }
        if (w > 0) written += static_cast<std::size_t>(w);
        if (written == input.size()) {
          close(in_fd);
          in_fd = -1;
        } else if (written == chunk_end) {
          chunk_end = std::min(input.size(), written + chunk);
          next_write = std::chrono::steady_clock::now() + options.pause;
        }
        continue;
      }
      // Any other ready descriptor is one of the two open outputs.
      int k = p[i].fd == fds[0] ? 0 : 1;
      ssize_t r = read(fds[k], buf, sizeof buf);
      // End of file, or a read error, closes that output for good. POLLHUP with no data left lands
      // here too.
      if (r <= 0) {
        open[k] = false;
        close(fds[k]);
      } else {
        sinks[k]->append(buf, static_cast<std::size_t>(r));
      }
    }
  }
  // The outputs closed: the rest of the input can no longer be read by anyone.
  if (in_fd >= 0) {
    if (written < input.size()) run.write_failed = true;
    close(in_fd);
  }
  int status = 0;
  struct rusage usage {};
  // Blocks until the child exits and fills its resource usage. On Linux, ru_maxrss is in
  // kilobytes.
  wait4(pid, &status, 0, &usage);
  run.max_rss_kb = usage.ru_maxrss;
  // A death by signal is reported as 128 plus the signal number; SIGKILL (9) gives 137.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

ProgramRun extract(const std::string& filename, const std::string& input, RunOptions options) {
  // The build tree's OCR root is used only when the caller has not set one.
  if (!options.env.count("TESSARY_OCR_ROOT")) options.env["TESSARY_OCR_ROOT"] = ocr_root();
  return run_program(extractor_program(), {"--filename", filename}, input, options);
}

ProgramRun render(const std::string& filename, const std::string& input, unsigned page) {
  return run_program(extractor_program(),
                     {"--filename", filename, "--render-pdf-page", "--page", std::to_string(page)},
                     input, RunOptions{{{"TESSARY_OCR_ROOT", ocr_root()}}});
}

}  // namespace ts::extractor::testing
