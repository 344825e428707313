// Generic JSON values of the extractor's answers: objects kept as maps ordered by key (byte order),
// so every value is written back with sorted keys. Reading is bounded in nesting depth so that a
// hostile answer or sidecar cannot exhaust the stack.
#pragma once

#include "base/json.h"
#include "base/result.h"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace ts::structured {

using Value = nlohmann::json;

// Deepest nesting of arrays and objects accepted in an answer, a sidecar or a registry entry.
inline constexpr int kMaxJsonDepth = 128;

// Parses exactly one JSON value followed only by blanks, tabs, carriage returns and line feeds, by
// the one strict reader (base/json.h); of a repeated key the last value wins, as the extractor's
// answers are read. The failure text names the fault; callers put their own message in its place.
inline Result<Value> parse_json_value(std::string_view text) {
  return parse_json_strict_sorted(text, {.max_depth = kMaxJsonDepth, .last_duplicate_wins = true});
}

// Compact form: no blanks between tokens, no trailing line break, UTF-8 kept as is.
inline std::string compact_json(const Value& v) {
  return v.dump();
}

}  // namespace ts::structured
