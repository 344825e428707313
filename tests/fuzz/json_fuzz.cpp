// The strict JSON reader: whatever it accepts is written again and must read back equal, in both
// key orders and in both written forms.
#include <cstdlib>

#include "base/json.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = ts::fuzz::as_text(data, size);
  auto ordered = ts::parse_json_strict(text);
  auto sorted = ts::parse_json_strict_sorted(text);
  if (ordered.ok() != sorted.ok()) std::abort();
  if (!ordered) return 0;
  auto compact = ts::json_compact(*ordered);
  auto pretty = ts::json_pretty(*ordered);
  if (!compact || !pretty) std::abort();
  auto compact_again = ts::parse_json_strict(*compact);
  auto pretty_again = ts::parse_json_strict(*pretty);
  if (!compact_again || *compact_again != *ordered) std::abort();
  if (!pretty_again || *pretty_again != *ordered) std::abort();
  auto sorted_text = ts::json_compact(*sorted);
  if (!sorted_text) std::abort();
  auto sorted_again = ts::parse_json_strict_sorted(*sorted_text);
  if (!sorted_again || *sorted_again != *sorted) std::abort();
  return 0;
}
