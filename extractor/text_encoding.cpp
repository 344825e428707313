/*
 * Turns raw text bytes into UTF-8. detect_text_encoding picks an encoding from a byte-order mark,
 * then from the pattern of NUL bytes, then from UTF-8 validity, and decode_text hands the bytes to
 * the matching converter with the mark removed. Every converter drops NUL characters, so the
 * output never holds an embedded NUL.
 */
#include "extractor/text_encoding.h"

#include "base/text.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace ts::extractor {
namespace {

// Code points for bytes 0x80 to 0x9F, indexed by byte minus 0x80; bytes from 0xA0 up equal their
// own code point, so only this range needs a table.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

}  // namespace

std::string repair_utf8(std::string_view s) {
  std::string out = lossy_utf8(s);
  std::erase(out, '\0');
  return out;
}

std::string utf16_to_utf8(std::string_view s, bool le) {
  std::string out;
  out.reserve(s.size());
  auto unit = [&](std::size_t i) -> char16_t {
    auto b0 = static_cast<unsigned char>(s[i]), b1 = static_cast<unsigned char>(s[i + 1]);
    return le ? static_cast<char16_t>(b0 | (b1 << 8)) : static_cast<char16_t>((b0 << 8) | b1);
  };
  // Only whole 16-bit units are read; an odd last byte becomes a single U+FFFD at the end.
  std::size_t n = s.size() / 2 * 2;
  for (std::size_t i = 0; i < n; i += 2) {
    char16_t u = unit(i);
    // A high surrogate pairs with the next unit only when one exists and it is a low surrogate:
    // D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 2 < n) {
      char16_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (u == 0) continue;
    append_utf8(out, u);  // lone surrogates become U+FFFD
  }
  if (s.size() % 2) append_utf8(out, 0xFFFD);
  return out;
}

std::string cp1252_to_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  for (unsigned char c : s) {
    if (c == 0) continue;
    if (c < 0x80)
      out.push_back(static_cast<char>(c));
    else if (c < 0xA0)
      append_utf8(out, kCp1252High[c - 0x80]);
    else
      append_utf8(out, c);
  }
  return out;
}

TextEncoding detect_text_encoding(std::string_view s) {
  if (s.size() >= 3 && s.substr(0, 3) == "\xEF\xBB\xBF") return TextEncoding::Utf8Bom;
  if (s.size() >= 2 && s.substr(0, 2) == "\xFF\xFE") return TextEncoding::Utf16Le;
  if (s.size() >= 2 && s.substr(0, 2) == "\xFE\xFF") return TextEncoding::Utf16Be;
  // UTF-16 without a mark: mostly-ASCII text has a NUL in every other byte.
  std::size_t sample = std::min<std::size_t>(s.size(), 4096) / 2 * 2;
  if (sample >= 4) {
    std::size_t even_nul = 0, odd_nul = 0;
    for (std::size_t i = 0; i < sample; i += 2) {
      even_nul += s[i] == '\0';
      odd_nul += s[i + 1] == '\0';
    }
    std::size_t pairs = sample / 2;
    // Needs at least nine NULs in ten odd bytes and fewer than one in ten even bytes: "A\0B\0" has
    // 2 of 2 odd NULs and no even ones, so it reads as UTF-16LE.
    if (odd_nul * 10 >= pairs * 9 && even_nul * 10 < pairs) return TextEncoding::Utf16Le;
    if (even_nul * 10 >= pairs * 9 && odd_nul * 10 < pairs) return TextEncoding::Utf16Be;
  }
  return is_valid_utf8(s) ? TextEncoding::Utf8 : TextEncoding::Cp1252;
}

std::string decode_text(std::string_view s, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Utf8Bom:
      return repair_utf8(s.substr(3));
    case TextEncoding::Utf16Le:
      // The mark is skipped only when present, since detection also picks UTF-16 from the NUL
      // pattern alone.
      return utf16_to_utf8(s.substr(s.size() >= 2 && s.substr(0, 2) == "\xFF\xFE" ? 2 : 0), true);
    case TextEncoding::Utf16Be:
      return utf16_to_utf8(s.substr(s.size() >= 2 && s.substr(0, 2) == "\xFE\xFF" ? 2 : 0), false);
    case TextEncoding::Cp1252:
      return cp1252_to_utf8(s);
    case TextEncoding::Utf8:
      break;
  }
  return repair_utf8(s);
}

}  // namespace ts::extractor
