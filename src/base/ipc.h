// One IPC request of the page and its reply channel. The shell builds them; the application's
// command handler and the shell's page modules answer them. A Reply is move-only and answers
// exactly once: a Reply destroyed without an answer rejects the page's promise, so a request is
// never left unanswered.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace ts {

class Reply {
 public:
  // `send(ok, payload)`: ok=true resolves the page's promise with the JSON text `payload`;
  // ok=false rejects it with the plain string `payload`. The shell's sender is thread-safe and
  // hands the answer to the GTK thread itself.
  using Sender = std::function<void(bool ok, std::string payload)>;

  Reply() = default;
  explicit Reply(Sender sender) : sender_(std::move(sender)) {}
  Reply(Reply&& other) noexcept : sender_(std::exchange(other.sender_, nullptr)) {}
  Reply& operator=(Reply&& other) noexcept {
    if (this != &other) {
      abandon();
      sender_ = std::exchange(other.sender_, nullptr);
    }
    return *this;
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() { abandon(); }

  // Resolves with a serialised JSON value ("null" for a command without a result).
  void resolve(std::string json_text) { send(true, std::move(json_text)); }
  // Rejects with the CommandError text.
  void reject(std::string message) { send(false, std::move(message)); }
  bool pending() const { return static_cast<bool>(sender_); }

 private:
  void send(bool ok, std::string payload) {
    if (auto s = std::exchange(sender_, nullptr)) s(ok, std::move(payload));
  }
  void abandon() {
    if (sender_) reject("Richiesta terminata senza risposta");
  }
  Sender sender_;
};

struct IpcRequest {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  Reply reply;
};

}  // namespace ts
