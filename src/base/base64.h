// Standard base64 (RFC 4648 alphabet, "=" padding): images sent to the page as data URLs and file
// bytes crossing the page boundary.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ts {

std::string base64_encode(std::string_view bytes);

// The bytes of `text`, read up to its first "="; nothing when a character outside the alphabet
// comes before it.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace ts
