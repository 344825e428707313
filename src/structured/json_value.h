// Generic JSON values of the extractor's answers: objects kept as maps ordered by key (byte order),
// so every value is written back with sorted keys. Reading is bounded in nesting depth so that a
// hostile answer or sidecar cannot exhaust the stack.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace ts::structured {

using Value = nlohmann::json;

// Deepest nesting of arrays and objects accepted in an answer, a sidecar or a registry entry.
inline constexpr std::size_t kMaxJsonDepth = 128;

enum class DuplicateKeys { last_wins, refuse };

// Parses exactly one JSON value followed only by blanks, tabs, carriage returns and line feeds.
// The failure text names the fault; callers put their own message in its place or before it.
Result<Value> parse_json_value(std::string_view text,
                               DuplicateKeys duplicates = DuplicateKeys::last_wins,
                               std::size_t max_depth = kMaxJsonDepth);

// Compact form: no blanks between tokens, no trailing line break, UTF-8 kept as is.
inline std::string compact_json(const Value& v) {
  return v.dump();
}

}  // namespace ts::structured
