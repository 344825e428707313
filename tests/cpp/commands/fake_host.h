// A Host for driving commands without a window: no folder is granted, events are recorded, and the
// data directories point into a fresh temporary folder.
#pragma once

#include "base/host.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ts::test {

class FakeHost : public Host {
 public:
  FakeHost() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ts-commands-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) root_ = pattern;
  }
  ~FakeHost() override {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }

  bool is_path_allowed_by_grants(const std::string&) const override { return false; }
  void emit_event(const std::string& event, const std::string& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, payload);
  }
  std::filesystem::path local_data_dir() const override { return root_ / "data"; }
  std::filesystem::path executable_dir() const override { return root_ / "bin"; }
  std::filesystem::path resource_dir() const override { return root_ / "share"; }

 private:
  std::filesystem::path root_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace ts::test
