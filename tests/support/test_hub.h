// TestHub: starts the test model hub (tests/support/model-hub) on a free port of 127.0.0.1 with a
// certificate made for this run by openssl, serving the files of `root`. Stopped when dropped.
#pragma once

#include "platform/process.h"
#include "scratch_dir.h"

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ts::testing {

// Throws when TESSARY_BUILD_DIR is unset, so a hub cannot start without knowing where the built
// hub program lies.
inline std::filesystem::path build_dir() {
  const char* dir = std::getenv("TESSARY_BUILD_DIR");
  if (!dir) throw std::runtime_error("TESSARY_BUILD_DIR is not set");
  return dir;
}

// Members are destroyed in reverse order, so child_ goes before dir_ removes the certificate and
// the request log.
class TestHub {
 public:
  explicit TestHub(std::filesystem::path root) : root_(std::move(root)) {
    const std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj "
        "/CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        (dir_ / "key.pem").string() + "' -out '" + (dir_ / "cert.pem").string() +
        "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
      throw std::runtime_error("openssl could not make a certificate");

    SpawnOptions o;
    o.program = build_dir() / "tests/support/model-hub/test_model_hub";
    o.args = {"--cert", (dir_ / "cert.pem").string(),
              "--key",  (dir_ / "key.pem").string(),
              "--root", root_.string(),
              "--log",  log_path().string()};
    // Stdout is piped only so the constructor can read the hub's first line; stderr stays visible
    // in the test output.
    o.stdout_mode = Stdio::Pipe;
    o.stderr_mode = Stdio::Inherit;
    auto child = spawn_process(std::move(o));
    if (!child) throw std::runtime_error("cannot start the test hub: " + child.error());
    child_.emplace(std::move(*child));
    std::string line;
    char c;
    while (::read(child_->stdout_pipe().get(), &c, 1) == 1 && c != '\n') line += c;
    // Reading stops at a newline or at end of file, so a hub that exits early leaves a line
    // without the prefix, and the constructor throws.
    if (line.rfind("listening ", 0) != 0)
      throw std::runtime_error("the test hub did not start: " + line);
    // Skips the ten characters of "listening ": "listening 40123" gives 40123. std::stoi throws
    // when no number follows.
    port_ = std::stoi(line.substr(10));
  }

  int port() const { return port_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string ca_file() const { return (dir_ / "cert.pem").string(); }
  // A hub-like address of a file of the root folder, with switches ("length=none&rate=1000").
  std::string url(const std::string& file, const std::string& query = "") const {
    // For example, url("a.gguf", "rate=1000") ends in "/a.gguf?rate=1000"; an empty query adds no
    // "?".
    return origin() + "/org/repo-GGUF/resolve/0123456789abcdef0123456789abcdef01234567/" + file +
           (query.empty() ? "" : "?" + query);
  }
  std::filesystem::path log_path() const { return dir_ / "requests.log"; }
  // Rereads the log on each call; a missing log gives an empty list.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::ifstream in(log_path());
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

 private:
  std::filesystem::path root_;
  ScratchDir dir_{"ts-hub"};  // the certificate, its key and the request log
  std::optional<ChildProcess> child_;
  int port_ = 0;
};

}  // namespace ts::testing
