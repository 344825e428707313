/*
 * Implements UTF-8 checks and repairs over byte strings: validation, whitespace tests and
 * trimming, ASCII case helpers, code point encoding, prefixes by character, and replacement of
 * broken sequences. decode_utf8 is the strict decoder shared by the functions that read
 * characters: it refuses overlong forms, surrogates and values past U+10FFFF. lossy_utf8 pairs it
 * with maximal_subpart, so each broken sequence becomes one U+FFFD.
 */
#include "base/text.h"

#include <cstdint>

namespace ts {

namespace {

// Decodes one UTF-8 sequence at `i`; returns its length, or 0 when it is not well formed.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t n;
  char32_t min;
  // The lead byte picks the length and the payload bits. 0xC0, 0xC1, 0xF5 and above, and bare
  // continuation bytes are refused at once.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    n = 2, min = 0x80, cp = b0 & 0x1f;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    n = 3, min = 0x800, cp = b0 & 0x0f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    n = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3f);
  }
  // The minimum refuses overlong forms: E0 80 80 decodes to 0, below 0x800, and fails.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

// The code points of Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    // Fast path over ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      __builtin_memcpy(&w, bytes.data() + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    const std::size_t len = decode_utf8(bytes, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Empty text counts as blank; any invalid sequence makes the text not blank.
bool is_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp;
    const std::size_t len = decode_utf8(text, i, cp);
    if (len == 0 || !is_white_space(cp)) return false;
    i += len;
  }
  return true;
}

// The 256 limit counts bytes, not characters; an empty or all-whitespace id is refused.
bool is_valid_source_id(std::string_view source_id) {
  return source_id.size() <= 256 && !is_blank(source_id);
}

// Requires exactly `length` characters; with `lower_only`, the digits A-F are refused.
bool is_hex_text(std::string_view text, std::size_t length, bool lower_only) {
  if (text.size() != length) return false;
  for (char c : text) {
    const bool digit = c >= '0' && c <= '9';
    const bool lower = c >= 'a' && c <= 'f';
    const bool upper = c >= 'A' && c <= 'F';
    if (!(digit || lower || (upper && !lower_only))) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Example: U+00E9 gives 0xc0 | (0xe9 >> 6) = C3, then 0x80 | 0x29 = A9.
void append_utf8(std::string& out, char32_t cp) {
  // A surrogate or a value past U+10FFFF is no character: written as such it would make the text
  // invalid UTF-8.
  if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) cp = 0xfffd;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

namespace {

// How many bytes at `i` a decoder takes as one broken sequence: the longest start of a well-formed
// sequence that is there (at least 1). Surrogates, overlong forms and values above U+10FFFF never
// start one, because their second byte is already out of range.
std::size_t maximal_subpart(std::string_view s, std::size_t i) {
  // Example: F0 9F 98 at the end of the text returns 3, one replacement for all three bytes, while
  // ED A0 80 returns 1 at each byte because A0 is above ED's limit of 9F, giving three
  // replacements.
  const auto lead = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    len = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    len = 3;
    if (lead == 0xe0) lo = 0xa0;
    if (lead == 0xed) hi = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    len = 4;
    if (lead == 0xf0) lo = 0x90;
    if (lead == 0xf4) hi = 0x8f;
  }
  std::size_t k = 1;
  while (k < len && i + k < s.size()) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xbf)) break;
    ++k;
  }
  return k;
}

}  // namespace

// A broken byte grows into three bytes of U+FFFD, so the reservation is a starting size, not a
// bound.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // A run of ASCII (most of any text) goes in at once.
    std::size_t run = i;
    while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
    if (run > i) {
      out.append(bytes.substr(i, run - i));
      i = run;
      continue;
    }
    char32_t cp;
    const std::size_t len = decode_utf8(bytes, i, cp);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += maximal_subpart(bytes, i);
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace ts

namespace ts {

// Trims Unicode whitespace from both ends and stops at the first invalid sequence on either side.
// The result is a view into `text`.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp;
    const std::size_t len = decode_utf8(text, begin, cp);
    if (len == 0 || !is_white_space(cp)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
    char32_t cp;
    const std::size_t len = decode_utf8(text, start, cp);
    // If the sequence found by stepping back does not end exactly at `end`, the tail is broken and
    // trimming stops there.
    if (len != end - start || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// Each invalid byte counts as one character, so the cut never overruns the text: 2 characters of
// "é!x" give "é!", three bytes.
std::string_view utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) {
    char32_t cp;
    const std::size_t len = decode_utf8(text, i, cp);
    i += len == 0 ? 1 : len;
  }
  return text.substr(0, i);
}

}  // namespace ts
