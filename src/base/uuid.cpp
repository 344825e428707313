/*
 * Generates random version-4 UUID text and checks UUID text in four spellings. The checker picks
 * its helper by length alone (32, 36, 38 or 45 characters), so a string of any other length is
 * refused without being scanned.
 */
#include "base/uuid.h"

#include "base/text.h"

#include <openssl/rand.h>

#include <cctype>
#include <stdexcept>

namespace ts {

std::string uuid_v4() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("generatore casuale non disponibile");
  // The high nibble of byte 6 becomes 4 (the version) and the top two bits of byte 8 become 10
  // (the variant). For example, 0xd7 becomes 0x47 at byte 6 and 0x97 at byte 8.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 groups, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[b[i] >> 4]);
    out.push_back(kDigits[b[i] & 0x0f]);
  }
  return out;
}

namespace {

bool all_hex(std::string_view s) {
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool is_hyphenated(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

}  // namespace

bool is_uuid_text(std::string_view text) {
  if (text.size() == 32) return all_hex(text);
  if (text.size() == 36) return is_hyphenated(text);
  if (text.size() == 38)
    return text.front() == '{' && text.back() == '}' && is_hyphenated(text.substr(1, 36));
  if (text.size() == 45)
    return iequals_ascii(text.substr(0, 9), "urn:uuid:") && is_hyphenated(text.substr(9));
  return false;
}

}  // namespace ts
