// Strict JSON for the records the program writes and reads back (registry records, bindings, cache
// metadata, structured registry entries, extractor answers).
//
// Writing: `json_pretty` gives the two-space form with keys in declaration order (ordered_json) and
// no trailing newline; `json_compact` gives the form without blanks.
// Reading: `parse_json_strict` accepts exactly one JSON value followed only by blanks, tabs, line
// feeds and carriage returns; it refuses duplicate keys (or, where a peer's format says so, lets
// the last one win), invalid UTF-8, lone surrogates and nesting deeper than the cap. Failure texts
// name the fault with its line and column.
//
// `StructReader` decodes one record: every field it is asked for must be present with the right
// type; keys it is never asked for are ignored.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace ts {

using OrderedJson = nlohmann::ordered_json;

struct JsonReadOptions {
  int max_depth = 128;               // objects and arrays nested deeper than this are refused
  bool last_duplicate_wins = false;  // a repeated key replaces the earlier value, not refused
};

// Parses into a JSON value with keys in document order.
Result<OrderedJson> parse_json_strict(std::string_view text, JsonReadOptions options = {});
// Parses into a JSON value whose objects keep their keys sorted in byte order.
Result<nlohmann::json> parse_json_strict_sorted(std::string_view text,
                                                JsonReadOptions options = {});

// Pretty form: "{\n  \"key\": value,\n  ...\n}" with no line end after the closing brace.
// Fails (with the library's text) on strings that are not valid UTF-8.
Result<std::string> json_pretty(const OrderedJson& value);
Result<std::string> json_compact(const OrderedJson& value);
Result<std::string> json_compact(const nlohmann::json& value);
// Appends `text` as a JSON string, escaped as the library escapes it (characters outside ASCII kept
// as they are), for writers that produce large JSON texts directly. `text` must be valid UTF-8.
void append_json_string(std::string& out, std::string_view text);

// Field-by-field decoding of one record. `type_name` names the expectation when the text is not an
// object ("struct DocumentRecord").
class StructReader {
 public:
  static Result<StructReader> parse(std::string_view text, std::string_view type_name,
                                    JsonReadOptions options = {});

  Result<std::string> string_field(const char* key) const;
  Result<std::uint32_t> u32_field(const char* key) const;
  Result<std::uint64_t> u64_field(const char* key) const;
  Result<std::int64_t> i64_field(const char* key) const;
  Result<bool> bool_field(const char* key) const;

  // Status-returning forms, for decoding a record in a row of `if (auto s = r.read(...); !s)`.
  Status read(const char* key, std::string& out) const;
  Status read(const char* key, std::uint32_t& out) const;
  Status read(const char* key, std::uint64_t& out) const;
  Status read(const char* key, bool& out) const;

  const OrderedJson& object() const { return object_; }

 private:
  StructReader(OrderedJson object, std::string position)
      : object_(std::move(object)), position_(std::move(position)) {}
  Result<const OrderedJson*> find(const char* key) const;
  Error type_error(const char* key, const char* expected) const;

  OrderedJson object_;
  std::string position_;  // " alla riga L, colonna C" of the end of the object
};

}  // namespace ts
