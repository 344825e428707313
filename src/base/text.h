// Small text rules shared by the subsystems: UTF-8 validity, the Unicode White_Space test used for
// "blank" values, hexadecimal digests and ASCII case-insensitive comparison.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ts {

bool is_valid_utf8(std::string_view bytes);

// True when `text` (UTF-8) is empty or made only of Unicode White_Space characters, the test of a
// standard trim. Invalid UTF-8 counts as not blank.
bool is_blank(std::string_view text);

// A Knowledge source id: not blank after trimming and at most 256 bytes in its untrimmed form.
bool is_valid_source_id(std::string_view source_id);

// Exactly `length` hexadecimal characters; `lower_only` refuses "A" to "F".
bool is_hex_text(std::string_view text, std::size_t length, bool lower_only = false);

bool iequals_ascii(std::string_view a, std::string_view b);
std::string ascii_lower(std::string_view text);

// Appends the UTF-8 encoding of a Unicode scalar value; a surrogate or a value past U+10FFFF is
// written as U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

// The text with each broken UTF-8 sequence replaced by one U+FFFD, as decoders do it (the longest
// start of a valid sequence counts as one, every other bad byte as one).
std::string lossy_utf8(std::string_view bytes);

// The text without Unicode White_Space at either end (a standard trim of UTF-8 text).
std::string_view trim_white_space(std::string_view text);

// The first `count` Unicode scalar values of valid UTF-8 text (all of it when shorter).
std::string_view utf8_prefix(std::string_view text, std::size_t count);

}  // namespace ts
