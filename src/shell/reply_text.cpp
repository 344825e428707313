// Unescaping a JSON string by runs: the bytes between escapes are copied as a block, which matters
// for texts of many megabytes that have few escapes (quotes, new lines).
#include "shell/reply_text.h"

#include <glib.h>

#include <cstdint>

namespace ts::shell {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hexadecimal digits at `at`, or -1.
long hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return -1;
  long v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int d = hex_digit(s[at + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::optional<std::string> plain_text(std::string_view s) {
  if (s.empty() || s.front() != '"') return std::nullopt;
  std::string out;
  out.reserve(s.size());
  std::size_t i = 1;
  for (;;) {
    std::size_t run = i;
    while (run < s.size()) {
      const auto c = static_cast<unsigned char>(s[run]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++run;
    }
    out.append(s.substr(i, run - i));
    if (run >= s.size() || static_cast<unsigned char>(s[run]) < 0x20) return std::nullopt;
    if (s[run] == '"') {
      for (std::size_t k = run + 1; k < s.size(); ++k) {
        if (!is_blank(s[k])) return std::nullopt;
      }
      break;
    }
    // An escape.
    if (run + 1 >= s.size()) return std::nullopt;
    const char e = s[run + 1];
    i = run + 2;
    switch (e) {
      case '"':
        out += '"';
        continue;
      case '\\':
        out += '\\';
        continue;
      case '/':
        out += '/';
        continue;
      case 'b':
        out += '\b';
        continue;
      case 'f':
        out += '\f';
        continue;
      case 'n':
        out += '\n';
        continue;
      case 'r':
        out += '\r';
        continue;
      case 't':
        out += '\t';
        continue;
      case 'u':
        break;
      default:
        return std::nullopt;
    }
    long cp = hex4(s, i);
    if (cp <= 0) return std::nullopt;  // not hexadecimal, or U+0000
    i += 4;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return std::nullopt;
      const long low = hex4(s, i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 6;
    }
    append_utf8(out, static_cast<std::uint32_t>(cp));
  }
  if (!g_utf8_validate_len(out.data(), static_cast<gssize>(out.size()), nullptr)) {
    return std::nullopt;
  }
  return out;
}

}  // namespace ts::shell
