// Runtime: the one shared asynchronous runtime of the program. Tasks (the asynchronous commands,
// watchers, timers) run as C++20 coroutines on a small multi-threaded io_context; file, hashing,
// archive, process and network work that blocks goes to a separate, larger pool through
// run_blocking(), so it never stalls the tasks.
//
// GCC 12 and coroutines, a rule the whole program keeps and says only here: GCC 12 can destroy a
// temporary that lives across a co_await twice (a lambda written inside the co_await expression, an
// awaitable built there from temporaries), and the captures of a coroutine lambda handed to
// co_spawn likewise. So a job handed to run_blocking is a named local moved in, and an awaitable
// made from temporaries is named first: `auto task = f(x, g()); co_await std::move(task);`.
#pragma once

#include "base/result.h"

#include <asio.hpp>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

namespace ts {

class Runtime {
 public:
  // `workers` threads run tasks (0: one per core, at least 2), created in the background: the
  // constructor returns at once. Blocking work runs on up to `blocking_threads` threads, each made
  // when work comes and every one made so far is busy, and kept.
  explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 64);
  ~Runtime();  // stops the io_context and joins every thread
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }

  // Runs `f` (a function object taking nothing) on the blocking pool.
  template <typename F>
  void post_blocking(F f) {
    job_posted();
    asio::post(blocking_, [this, f = std::move(f)]() mutable {
      struct Finished {
        Runtime* runtime;
        ~Finished() { runtime->job_finished(); }
      } finished{this};
      f();
    });
  }

  // Starts a task; an exception escaping it is written to standard error.
  void spawn(asio::awaitable<void> task);

  // Runs `f` on the blocking pool and resumes the awaiting task with its result (or its exception).
  // The job travels as a plain function object, not a coroutine lambda (GCC 12, above).
  template <typename F>
  auto run_blocking(F f) -> asio::awaitable<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    auto out = co_await asio::async_initiate<decltype(asio::use_awaitable),
                                             void(std::exception_ptr, std::optional<Value>)>(
        [this](auto handler, F job) {
          post_blocking([job = std::move(job), handler = std::move(handler)]() mutable {
            std::optional<Value> value;
            std::exception_ptr error;
            try {
              if constexpr (std::is_void_v<R>) {
                job();
                value.emplace();
              } else {
                value.emplace(job());
              }
            } catch (...) {
              error = std::current_exception();
            }
            auto executor = asio::get_associated_executor(handler);
            asio::dispatch(executor, [handler = std::move(handler), error,
                                      value = std::move(value)]() mutable {
              std::move(handler)(error, std::move(value));
            });
          });
        },
        asio::use_awaitable, std::move(f));
    if constexpr (!std::is_void_v<R>) co_return std::move(*out);
  }

  // Blocks the calling (non-runtime) thread until every thread has finished; used at exit.
  void shutdown();

 private:
  // A job was posted: a thread is added when there are more unfinished jobs than threads.
  void job_posted();
  void job_finished();

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::thread_pool blocking_;
  std::vector<std::thread> threads_;  // filled by `starter_` only
  std::thread starter_;
  std::mutex blocking_mutex_;  // guards the four below
  std::vector<std::thread> blocking_threads_;
  unsigned blocking_limit_;
  unsigned unfinished_jobs_ = 0;
  bool blocking_stopped_ = false;
  bool stopped_ = false;
};

// Runs `f`, which answers a Result, on the blocking pool. A job that ends in an exception (or is
// abandoned) answers a failure: `context` (a literal) followed by the exception's text.
template <typename F>
auto run_blocking_or_fail(Runtime& runtime, const char* context, F f)
    -> asio::awaitable<std::invoke_result_t<F>> {
  std::optional<std::invoke_result_t<F>> out;
  std::string lost;
  try {
    auto task = runtime.run_blocking(std::move(f));
    out.emplace(co_await std::move(task));
  } catch (const std::exception& e) {
    lost = e.what();
  } catch (...) {
    lost = "attivita' terminata in modo anomalo";
  }
  if (!out) co_return Error{context + lost};
  co_return std::move(*out);
}

// A fixed number of slots that tasks take in turn: a task waits, without holding a thread, until
// one is free. The slot taken is given back when the returned hold is dropped.
class AsyncSlots {
 public:
  explicit AsyncSlots(std::size_t count) : free_(count) {}
  AsyncSlots(const AsyncSlots&) = delete;
  AsyncSlots& operator=(const AsyncSlots&) = delete;

  class Hold {
   public:
    explicit Hold(AsyncSlots* slots) : slots_(slots) {}
    Hold(Hold&& other) noexcept : slots_(std::exchange(other.slots_, nullptr)) {}
    Hold& operator=(Hold&&) = delete;
    ~Hold() {
      if (slots_) slots_->release();
    }

   private:
    AsyncSlots* slots_;
  };

  // (The awaitable is named before it is awaited, as above.)
  asio::awaitable<Hold> take() {
    auto waiting = asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          std::function<void()> resume = [shared] {
            auto executor = asio::get_associated_executor(*shared);
            asio::post(executor, [shared] { std::move (*shared)(); });
          };
          {
            std::lock_guard lock(mutex_);
            if (free_ == 0) {
              waiting_.push_back(std::move(resume));
              return;
            }
            --free_;
          }
          resume();
        },
        asio::use_awaitable);
    co_await std::move(waiting);
    co_return Hold(this);
  }

 private:
  void release() {
    std::function<void()> next;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) {
        ++free_;
        return;
      }
      next = std::move(waiting_.front());
      waiting_.pop_front();
    }
    next();
  }

  std::mutex mutex_;
  std::size_t free_;
  std::deque<std::function<void()>> waiting_;
};

}  // namespace ts
