// The machinery behind dispatch_command: reading the page's arguments by key with the JSON reader's
// own failure texts, and running a command body either in place (synchronous commands, on the GTK
// thread) or as a task of the shared runtime (asynchronous commands), so that every request gets
// exactly one reply. The table of the 19 commands itself lives in command_table.cpp.
#pragma once

#include "base/ipc.h"
#include "base/result.h"
#include "commands/bodies.h"
#include "commands/command_context.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace ts::commands {

// One page argument: its camelCase key and, through T, its type.
template <typename T>
struct Param {
  const char* key;
};
using TextParam = Param<std::string>;
using U32Param = Param<std::uint32_t>;
using TextListParam = Param<std::vector<std::string>>;

// Converts one JSON value; the failure is the reader's reason ("invalid type: integer `5`, expected
// a string", "invalid value: integer `-1`, expected u32").
Result<std::string> read_value(const nlohmann::json& value, std::type_identity<std::string>);
Result<std::uint32_t> read_value(const nlohmann::json& value, std::type_identity<std::uint32_t>);
Result<std::vector<std::string>> read_value(const nlohmann::json& value,
                                            std::type_identity<std::vector<std::string>>);

// The CommandError of a parameter that could not be decoded.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

template <typename T>
Result<T> decode_param(std::string_view command, const nlohmann::json& args, Param<T> param) {
  auto it = args.is_object() ? args.find(param.key) : args.end();
  if (!args.is_object() || it == args.end()) {
    return fail(
        invalid_args(param.key, command,
                     "command " + std::string(command) + " missing required key " + param.key));
  }
  auto value = read_value(*it, std::type_identity<T>{});
  if (!value) return fail(invalid_args(param.key, command, value.error()));
  return value;
}

// Decodes the parameters in the order given; the first failure ends decoding.
template <typename... T>
Result<std::tuple<T...>> decode_params(std::string_view command, const nlohmann::json& args,
                                       Param<T>... params) {
  std::tuple<std::optional<T>...> values;
  std::optional<Error> failure;
  auto step = [&](auto param, auto& slot) {
    if (failure) return;
    auto value = decode_param(command, args, param);
    if (value) {
      slot = std::move(*value);
    } else {
      failure = value.pass_on();
    }
  };
  std::apply([&](auto&... slots) { (step(params, slots), ...); }, values);
  if (failure) return std::move(*failure);
  return std::apply([](auto&... slots) { return std::tuple<T...>(std::move(*slots)...); }, values);
}

// Calls a body with the decoded values, preceded by the context when the body takes it (two bodies
// need nothing of the application).
template <typename Body, typename... A>
decltype(auto) call_body(const Body& body, CommandContext& ctx, A&&... values) {
  if constexpr (std::is_invocable_v<const Body&, CommandContext&, A&&...>) {
    return body(ctx, std::forward<A>(values)...);
  } else {
    return body(std::forward<A>(values)...);
  }
}

// Sends a body's outcome: the value as compact JSON, or the failure message as it is.
void send_result(Reply& reply, Result<Json>&& result);

// The failure text of an exception that escaped a body.
std::string internal_error(const std::exception_ptr& error);

// Decodes and runs a synchronous body on the calling thread and replies.
template <typename Body, typename... T>
void run_sync(IpcRequest& request, CommandContext& ctx, std::string_view name, const Body& body,
              Param<T>... params) {
  auto decoded = decode_params(name, request.args, params...);
  if (!decoded) {
    request.reply.reject(decoded.error());
    return;
  }
  std::optional<Result<Json>> result;
  try {
    result.emplace(std::apply(
        [&](auto&... values) { return call_body(body, ctx, std::move(values)...); }, *decoded));
  } catch (...) {
    result.emplace(fail(internal_error(std::current_exception())));
  }
  send_result(request.reply, std::move(*result));
}

template <typename Body, typename... T>
asio::awaitable<void> async_command_task(CommandContext& ctx, std::string name, Body body,
                                         nlohmann::json args, Reply reply, Param<T>... params) {
  auto decoded = decode_params(name, args, params...);
  if (!decoded) {
    reply.reject(decoded.error());
    co_return;
  }
  std::optional<Result<Json>> result;
  try {
    result.emplace(co_await std::apply(
        [&](auto&... values) { return call_body(body, ctx, std::move(values)...); }, *decoded));
  } catch (...) {
    result.emplace(fail(internal_error(std::current_exception())));
  }
  send_result(reply, std::move(*result));
}

// Moves the request into a task of the shared runtime that decodes, awaits the body and replies.
template <typename Body, typename... T>
void run_async(IpcRequest& request, CommandContext& ctx, std::string_view name, const Body& body,
               Param<T>... params) {
  ctx.runtime.spawn(async_command_task(ctx, std::string(name), body, std::move(request.args),
                                       std::move(request.reply), params...));
}

}  // namespace ts::commands
