// in_private_mounts: runs a test body in a child process with a mount namespace of its own, where
// it may mount a small tmpfs, fill it or make it read-only without touching anyone else's view of
// the file system. Permission tricks prove nothing for tests that run as root; a real read-only or
// full volume does.
//
//   auto failure = ts::testing::in_private_mounts([&]() -> std::string {
//     if (auto m = ts::testing::mount_tmpfs(dir, 1 << 20); !m.empty()) return m;
//     ...                       // "" when every check held, else what went wrong
//     return ts::testing::remount_read_only(dir);
//   });
//   ASSERT_TRUE(failure) << "no private mount namespace here: the test cannot run";
//   EXPECT_EQ(*failure, "");
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace ts::testing {

namespace private_mounts_detail {

inline bool write_text(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

// As root a mount namespace alone; otherwise a user namespace that maps this user to root in it.
inline bool enter_namespace() {
  if (::unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    write_text("/proc/self/setgroups", "deny");
    if (!write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n")) return false;
    if (!write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) return false;
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace private_mounts_detail

// The body's answer ("" when it held), or nullopt when no private mount namespace can be made.
template <typename F>
std::optional<std::string> in_private_mounts(F body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string answer = "\x01";  // no namespace
    if (private_mounts_detail::enter_namespace()) answer = body();
    const char* p = answer.data();
    std::size_t left = answer.size();
    while (left > 0) {
      const ssize_t n = ::write(pipe_fds[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (answer == "\x01") return std::nullopt;
  if (!WIFEXITED(status)) return std::string("the child ended abnormally");
  return answer;
}

// "" on success, else why not.
inline std::string mount_tmpfs(const std::filesystem::path& dir, std::size_t bytes) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::string options = "size=" + std::to_string(bytes);
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
    return "mount tmpfs: " + std::string(std::strerror(errno));
  return {};
}

inline std::string remount_read_only(const std::filesystem::path& dir) {
  if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
    return "remount read-only: " + std::string(std::strerror(errno));
  return {};
}

// Binds `dir` onto itself read-only: only that folder of its volume takes no writes.
inline std::string bind_read_only(const std::filesystem::path& dir) {
  if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return "bind: " + std::string(std::strerror(errno));
  if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
    return "bind read-only: " + std::string(std::strerror(errno));
  return {};
}

// Fills the volume of `dir` until a write fails for lack of space; "" on success.
inline std::string fill_volume(const std::filesystem::path& dir) {
  const std::string path = (dir / ".fill").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return "fill: " + std::string(std::strerror(errno));
  static const char block[4096] = {};
  for (;;) {
    if (::write(fd, block, sizeof block) < 0) break;
  }
  const int err = errno;
  ::close(fd);
  return err == ENOSPC ? std::string() : "fill: " + std::string(std::strerror(err));
}

}  // namespace ts::testing
