// FakeHost: a Host for tests. Directories are chosen by the test; events are recorded with the time
// they were emitted; every path is allowed unless the test sets a predicate.
#pragma once

#include "base/host.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ts::testing {

class FakeHost : public Host {
 public:
  struct Event {
    std::string name;
    std::string payload;
    std::chrono::steady_clock::time_point at;
  };

  std::filesystem::path data_dir;
  std::filesystem::path exe_dir;
  std::filesystem::path res_dir;
  std::function<bool(const std::string&)> allow = [](const std::string&) { return true; };

  bool is_path_allowed_by_grants(const std::string& path) const override { return allow(path); }

  void emit_event(const std::string& event, const std::string& json_payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({event, json_payload, std::chrono::steady_clock::now()});
    }
    changed_.notify_all();
  }

  std::filesystem::path local_data_dir() const override { return data_dir; }
  std::filesystem::path executable_dir() const override { return exe_dir; }
  std::filesystem::path resource_dir() const override { return res_dir; }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  void clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  // Waits until `pred(events)` holds or the time-out passes; answers whether it held.
  bool wait_for(const std::function<bool(const std::vector<Event>&)>& pred,
                std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pred(events_); });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

}  // namespace ts::testing
