// block_on: runs one task on a Runtime and waits for its result on the calling (test) thread.
#pragma once

#include "platform/runtime.h"

#include <future>
#include <optional>

namespace ts::testing {

// (The result travels in an optional: co_spawn wants a default-constructible one.)
template <typename T>
T block_on(Runtime& runtime, asio::awaitable<T> task) {
  auto wrapped = [](asio::awaitable<T> t) -> asio::awaitable<std::optional<T>> {
    co_return std::optional<T>(co_await std::move(t));
  };
  return std::move(*asio::co_spawn(runtime.io(), wrapped(std::move(task)), asio::use_future).get());
}

}  // namespace ts::testing
