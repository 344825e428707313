// A reply whose result is one JSON string is read by the strict reader, which copies the bytes
// between escapes as blocks: that matters for texts of many megabytes with few escapes.
#include "shell/reply_text.h"

#include "base/json.h"

namespace ts::shell {

std::optional<std::string> plain_text(std::string_view s) {
  // Only a string can be one; anything else is left to travel as JSON without being read twice.
  if (s.empty() || s.front() != '"') return std::nullopt;
  auto value = parse_json_strict_sorted(s);
  if (!value || !value->is_string()) return std::nullopt;
  auto& text = value->get_ref<std::string&>();
  if (text.find('\0') != std::string::npos) return std::nullopt;
  return std::move(text);
}

}  // namespace ts::shell
