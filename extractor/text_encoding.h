// Text decoding shared by the readers: UTF-8 repair, UTF-16 and Windows-1252 to UTF-8, and the
// detection of a delimited text file's encoding.
#pragma once

#include "base/text.h"

#include <string>
#include <string_view>

namespace ts::extractor {

// The rules of UTF-8 itself are base/text.h's.

// Each broken sequence becomes U+FFFD (lossy_utf8); NUL bytes are dropped.
std::string repair_utf8(std::string_view bytes);
std::string utf16_to_utf8(std::string_view bytes, bool little_endian);
std::string cp1252_to_utf8(std::string_view bytes);

enum class TextEncoding { Utf8, Utf8Bom, Utf16Le, Utf16Be, Cp1252 };

// From the byte-order mark when there is one; else UTF-8 when the bytes are valid UTF-8, UTF-16
// when NUL bytes sit in every other position, and Windows-1252 otherwise.
TextEncoding detect_text_encoding(std::string_view bytes);
// The bytes as UTF-8, without byte-order mark.
std::string decode_text(std::string_view bytes, TextEncoding encoding);

}  // namespace ts::extractor
