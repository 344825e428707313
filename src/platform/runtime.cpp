#include "platform/runtime.h"

#include <cstdio>
#include <exception>

namespace ts {

// The pool is made empty and its threads join it as they are created, all by one starter thread:
// the program's start does not wait for some seventy thread creations before it opens its window.
// Work posted before a thread exists waits in its queue.
Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : guard_(asio::make_work_guard(io_)), blocking_(0) {
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  starter_ = std::thread([this, workers, blocking_threads] {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { io_.run(); });
    for (unsigned i = 0; i < blocking_threads; ++i) {
      threads_.emplace_back([this] { blocking_.attach(); });
    }
  });
}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::spawn(asio::awaitable<void> task) {
  asio::co_spawn(io_, std::move(task), [](const std::exception_ptr& e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      std::fprintf(stderr, "task failed: %s\n", ex.what());
    } catch (...) {
      std::fprintf(stderr, "task failed\n");
    }
  });
}

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  guard_.reset();
  io_.stop();
  blocking_.stop();
  // Threads the starter creates after the stops return at once.
  starter_.join();
  for (auto& t : threads_) t.join();
  blocking_.join();
}

}  // namespace ts
