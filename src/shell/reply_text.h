// The text of a reply whose result is one JSON string, taken out of its JSON by the strict reader:
// a file's text, most often, which crosses to the page as the text itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ts::shell {

// The string that `json_text` holds when it is exactly one JSON string (blanks after it allowed)
// of valid UTF-8 and escapes; nothing for any other JSON, for text that is not JSON, and for a
// string holding U+0000 or an unpaired surrogate escape, which a C string or UTF-8 cannot carry.
std::optional<std::string> plain_text(std::string_view json_text);

}  // namespace ts::shell
