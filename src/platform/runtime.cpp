#include "platform/runtime.h"

#include <cstdio>
#include <exception>

namespace ts {

// The program's start does not wait for thread creations before it opens its window: the task
// threads are made by a starter thread (work posted before one exists waits in the queue), and the
// blocking pool starts empty, its threads joining it as work needs them.
Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : guard_(asio::make_work_guard(io_)), blocking_(0), blocking_limit_(blocking_threads) {
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  starter_ = std::thread([this, workers] {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { io_.run(); });
  });
}

// Every unfinished job has a thread of its own, up to the limit: none waits while a thread could
// still be made.
void Runtime::job_posted() {
  std::lock_guard lock(blocking_mutex_);
  ++unfinished_jobs_;
  if (blocking_stopped_ || unfinished_jobs_ <= blocking_threads_.size() ||
      blocking_threads_.size() >= blocking_limit_) {
    return;
  }
  blocking_threads_.emplace_back([this] { blocking_.attach(); });
}

void Runtime::job_finished() {
  std::lock_guard lock(blocking_mutex_);
  --unfinished_jobs_;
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
  std::vector<std::thread> blocking;
  {
    std::lock_guard lock(blocking_mutex_);
    blocking_stopped_ = true;
    blocking.swap(blocking_threads_);
  }
  for (auto& t : blocking) t.join();
  blocking_.join();
}

}  // namespace ts
