#pragma once

#include <string>
#include <string_view>

namespace ts::extractor {

// Lower-case hexadecimal SHA-256 of the bytes received.
std::string sha256_hex(std::string_view bytes);

}  // namespace ts::extractor
