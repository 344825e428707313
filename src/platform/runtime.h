// Runtime: the one shared asynchronous runtime of the program. Tasks (the asynchronous commands,
// watchers, timers) run as C++20 coroutines on a small multi-threaded io_context; file, hashing,
// archive, process and network work that blocks goes to a separate, larger pool through
// run_blocking(), so it never stalls the tasks.
#pragma once

#include <asio.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace ts {

class Runtime {
 public:
  // `workers` threads run tasks (0: one per core, at least 2); `blocking_threads` run blocking work.
  explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 64);
  ~Runtime();  // stops the io_context and joins every thread
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return blocking_; }

  // Starts a task; an exception escaping it is written to standard error.
  void spawn(asio::awaitable<void> task);

  // Runs `f` on the blocking pool and resumes the awaiting task with its result (or its exception).
  template <typename F>
  auto run_blocking(F f) -> asio::awaitable<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
      co_await asio::co_spawn(
          blocking_.get_executor(), [f = std::move(f)]() mutable -> asio::awaitable<void> {
            f();
            co_return;
          },
          asio::use_awaitable);
    } else {
      // co_spawn wants a default-constructible result, which Result<T> is not: it travels in an
      // optional.
      auto out = co_await asio::co_spawn(
          blocking_.get_executor(),
          [f = std::move(f)]() mutable -> asio::awaitable<std::optional<R>> {
            co_return std::optional<R>(f());
          },
          asio::use_awaitable);
      co_return std::move(*out);
    }
  }

  // Blocks the calling (non-runtime) thread until every thread has finished; used at exit.
  void shutdown();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

}  // namespace ts
