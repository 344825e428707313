// Builds IPC requests whose replies are recorded, and waits for them from the test thread.
#pragma once

#include "base/ipc.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ts::test {

struct Answer {
  bool ok = false;
  std::string payload;
  std::thread::id thread;
};

class ReplyCapture {
 public:
  Reply reply() {
    return Reply([state = state_](bool ok, std::string payload) {
      std::lock_guard lock(state->mutex);
      state->answers.push_back({ok, std::move(payload), std::this_thread::get_id()});
      state->changed.notify_all();
    });
  }

  IpcRequest request(std::string command, nlohmann::json args = nlohmann::json::object()) {
    return IpcRequest{std::move(command), std::move(args), reply()};
  }

  // The answers so far, without waiting.
  std::vector<Answer> answers() const {
    std::lock_guard lock(state_->mutex);
    return state_->answers;
  }

  // Waits until `count` answers have arrived (or a generous time-out, which fails the test).
  std::vector<Answer> wait_for(std::size_t count = 1) const {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, std::chrono::seconds(30),
                             [&] { return state_->answers.size() >= count; });
    return state_->answers;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Answer> answers;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace ts::test
