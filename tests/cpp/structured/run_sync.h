// Runs one awaitable on the shared runtime and waits for its result (tests only).
#pragma once

#include "platform/runtime.h"

#include <future>
#include <optional>

namespace ts::structured::testing {

template <typename T>
T run_sync(Runtime& runtime, asio::awaitable<T> task) {
  std::promise<T> done;
  auto future = done.get_future();
  asio::co_spawn(
      runtime.io(),
      [&done, task = std::move(task)]() mutable -> asio::awaitable<void> { done.set_value(co_await std::move(task)); },
      [&done](std::exception_ptr e) {
        if (e) done.set_exception(e);
      });
  return future.get();
}

}  // namespace ts::structured::testing
