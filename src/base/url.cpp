/*
 * Parses absolute URLs into Url records the way browsers do. parse_url trims the input, drops tab
 * and newline bytes and repairs broken UTF-8 with lossy_utf8, then hands the text to Parser, whose
 * run() walks it one byte at a time through a state machine. The states share working state:
 * buffer_ collects the part being read, segments_ collects path segments, and url_ receives each
 * finished part. A state that needs another state to see the current byte again steps p_ back by
 * one. Host text goes through parse_host, which chooses IPv6, opaque host or domain handling;
 * after the loop the segments are joined, serialize() builds the normalised text, and
 * checked_web_link narrows the result to plain http and https links.
 */
#include "base/url.h"

#include "base/text.h"

#include <unicode/bytestream.h>
#include <unicode/idna.h>
#include <unicode/stringpiece.h>

#include <array>
#include <climits>
#include <cstddef>
#include <vector>

namespace ts {
namespace {

// --- characters and encode sets ------------------------------------------------------------------

bool is_alpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(unsigned char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Precondition: is_hex(c). OR-ing 0x20 folds 'A' to 'F' onto 'a' to 'f', so for example 'C' (0x43)
// becomes 'c' (0x63) and yields 12.
unsigned hex_value(unsigned char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
// Folds only ASCII letters, so bytes of a UTF-8 sequence (0x80 and above) pass through unchanged.
char lower(unsigned char c) {
  return static_cast<char>((c >= 'A' && c <= 'Z') ? (c | 0x20) : c);
}

// The sets nest: SpecialQuery and Path each add characters to Query, and Userinfo adds characters
// to Path, as the recursive calls in in_encode_set show.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Bytes >= 0x80 are the UTF-8 of a non-ASCII code point: every set encodes them, byte by byte,
// which is exactly the percent-encoding of that code point's UTF-8.
bool in_encode_set(unsigned char c, EncodeSet set) {
  // Controls below 0x20, DEL (0x7f) and every byte from 0x80 up are in every set, so C0Control
  // needs no characters of its own.
  if (c < 0x20 || c > 0x7e) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return in_encode_set(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
      return in_encode_set(c, EncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::Userinfo:
      // The range '[' to '^' covers '[', '\\', ']' and '^'.
      return in_encode_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

// Writes upper-case escapes: a space in the Path set becomes "%20", and the UTF-8 byte 0xC3
// becomes "%C3" in any set.
void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xf]);
}

// Only a '%' followed by two hex digits is decoded, so "%41b" gives "Ab", while "%zz" or a
// trailing "%4" is copied unchanged. The result may hold any byte value, and parse_host checks it
// afterwards.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    auto c = static_cast<unsigned char>(in[i]);
    if (c == '%' && i + 2 < in.size() && is_hex(static_cast<unsigned char>(in[i + 1])) &&
        is_hex(static_cast<unsigned char>(in[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(in[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(in[i + 2]))));
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// The characters refused in an opaque host of a non-special scheme.
bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Domains also refuse controls, '%' and DEL. This runs after percent-decoding, so "%25" in a
// special host decodes to '%' and is refused.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7f;
}

// --- hosts ---------------------------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  // Fills up to eight 16-bit pieces. compress is the piece index just after a "::" and remains -1
  // when there is none, and at() returns -1 past the end. Each "::" also takes up one zero piece
  // itself.
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int {
    return i < in.size() ? static_cast<unsigned char>(in[i]) : -1;
  };
  // A leading colon is only valid as the start of "::".
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // Reads at most four hex digits. A fifth digit then reaches the final else and fails, so
    // "12345::" is refused.
    while (length < 4 && at(p) != -1 && is_hex(static_cast<unsigned char>(at(p)))) {
      value = value * 16 + hex_value(static_cast<unsigned char>(at(p)));
      ++p;
      ++length;
    }
    // An embedded IPv4 tail: the digits just read are rewound and read again as decimal. At most
    // six pieces may precede it so that its two pieces still fit.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_digit(static_cast<unsigned char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_digit(static_cast<unsigned char>(at(p)))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A digit after a leading zero is refused, so "01" fails while "0" is accepted.
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      // A single ':' after a piece must be followed by more text, so a trailing "1:" fails.
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Moves the pieces written after "::" to the end. For "1::2", address[0]=1, the "::" makes piece
  // and compress 2, the 2 lands in address[2], and swaps=1 moves it to address[7].
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of at least two zero pieces is written as "::".
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    // For [1,0,0,0,1,0,0,1], compress=1 and best=3: "1:" is written, then ":" gives "1::", then i
    // jumps to 3 and the loop continues at 4, giving "[1::1:0:0:1]". A run at index 0 writes both
    // colons itself.
    if (i == compress) {
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    std::string piece;
    std::uint16_t v = address[i];
    do {
      piece.insert(piece.begin(), kHex[v & 0xf]);
      v >>= 4;
    } while (v != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// One part of an IPv4 address: decimal, "0x" hexadecimal or leading-zero octal. Values are clamped
// just above 2^32, which is enough to tell every out-of-range part apart.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  // Input "0" alone is decimal, because octal needs at least two characters. A bare "0x" is 0,
  // "0x1F" is 31 and "010" is 8, while "09" fails because 9 is not an octal digit. Clamping each
  // step keeps value*16+15 well inside 64 bits.
  if (in.empty()) return std::nullopt;
  unsigned radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    radix = 16;
    in.remove_prefix(2);
  } else if (in.size() >= 2 && in[0] == '0') {
    radix = 8;
    in.remove_prefix(1);
  }
  if (in.empty()) return 0;
  std::uint64_t value = 0;
  for (unsigned char c : in) {
    unsigned digit;
    if (radix == 16 && is_hex(c)) {
      digit = hex_value(c);
    } else if (radix != 16 && is_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    if (value > (std::uint64_t{1} << 33)) value = std::uint64_t{1} << 33;
  }
  return value;
}

// Always returns at least one part: "" gives [""], and "a..b." gives ["a","","b",""].
std::vector<std::string_view> split_dots(std::string_view in) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = in.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(in.substr(start));
      return parts;
    }
    parts.push_back(in.substr(start, dot - start));
    start = dot + 1;
  }
}

// A trailing empty label from a final dot is ignored unless it is the only part. "example.0x10"
// counts as a number, while "a.b." looks at "b", which fails to parse and so does not.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (unsigned char c : last) all_digits = all_digits && is_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

// The same trailing-dot rule applies as in ends_in_a_number. An empty part such as in "1..2" fails
// in parse_ipv4_number.
Result<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  }
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) {
    return fail("invalid IPv4 address");
  }
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return std::to_string((ipv4 >> 24) & 0xff) + '.' + std::to_string((ipv4 >> 16) & 0xff) + '.' +
         std::to_string((ipv4 >> 8) & 0xff) + '.' + std::to_string(ipv4 & 0xff);
}

// An ASCII domain none of whose labels starts with "xn--" maps to itself in lower case; every
// other one goes through UTS #46.
bool needs_uts46(std::string_view domain) {
  for (unsigned char c : domain) {
    if (c >= 0x80) return true;
  }
  for (auto label : split_dots(domain)) {
    // The "xn" test ignores ASCII case, so "XN--" also goes through UTS #46.
    if (label.size() >= 4 && lower(static_cast<unsigned char>(label[0])) == 'x' &&
        lower(static_cast<unsigned char>(label[1])) == 'n' && label[2] == '-' && label[3] == '-')
      return true;
  }
  return false;
}

// The URL Standard's domain to ASCII: UTS #46 ToASCII, non-transitional, with the bidi and joiner
// checks, and without the STD3 rules, the hyphen checks or the DNS length checks. So an emoji name
// maps to its "xn--" form, as in browsers, while IDNA2008 alone would refuse it.
Result<std::string> domain_to_ascii(const std::string& domain) {
  // The ICU instance is created once, on first use, through a function-local static. If creation
  // fails it stays null, and every later international name is refused.
  static const icu::IDNA* const uts46 = [] {
    UErrorCode status = U_ZERO_ERROR;
    icu::IDNA* idna = icu::IDNA::createUTS46Instance(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  if (uts46 == nullptr) return fail("international host names unavailable");
  // StringPiece takes a 32-bit length.
  if (domain.size() > static_cast<std::size_t>(INT32_MAX))
    return fail("invalid international host name");
  // Error flags that the URL rules leave unchecked: empty and over-long labels or names, and
  // hyphen placement.
  constexpr std::uint32_t kNotChecked =
      UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
      UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  std::string ascii;
  icu::StringByteSink<std::string> sink(&ascii);
  icu::IDNAInfo info;
  UErrorCode status = U_ZERO_ERROR;
  uts46->nameToASCII_UTF8(icu::StringPiece(domain.data(), static_cast<std::int32_t>(domain.size())),
                          sink, info, status);
  // Any other flag, such as a bidi, joiner or bad "xn--" label error, refuses the name, as does an
  // empty result.
  if (U_FAILURE(status) || (info.getErrors() & ~kNotChecked) != 0 || ascii.empty()) {
    return fail("invalid international host name");
  }
  return ascii;
}

Result<std::string> parse_host(std::string_view in, bool special) {
  // A bracketed host is always an IPv6 address and is returned in its canonical "[...]" form.
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']') return fail("invalid IPv6 address");
    auto address = parse_ipv6(in.substr(1, in.size() - 2));
    if (!address) return fail("invalid IPv6 address");
    return serialize_ipv6(*address);
  }
  // Opaque hosts keep their case and their '%' escapes; only controls and non-ASCII bytes are
  // escaped, so "ñ" becomes "%C3%B1".
  if (!special) {
    std::string out;
    for (unsigned char c : in) {
      if (is_forbidden_host_code_point(c)) return fail("invalid host");
      append_encoded(out, c, EncodeSet::C0Control);
    }
    return out;
  }
  // Decoding comes first, so "ex%41mple.com" becomes "exAmple.com" and then "example.com" after
  // lower-casing.
  std::string domain = percent_decode(in);
  if (needs_uts46(domain)) {
    auto mapped = domain_to_ascii(domain);
    if (!mapped) return mapped;
    domain = std::move(*mapped);
  }
  for (auto& c : domain) c = lower(static_cast<unsigned char>(c));
  if (domain.empty()) return fail("empty host");
  for (unsigned char c : domain) {
    if (is_forbidden_domain_code_point(c)) return fail("invalid host");
  }
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
  return domain;
}

// --- the parser ----------------------------------------------------------------------------------

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}
// Only the ':' form counts as normalised; "C|" is turned into "C:" when it is pushed as the first
// file segment.
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}
// Compared on the escaped buffer, where '%' stays literal, so "%2E" and "%2e" both count as a dot.
bool is_single_dot(std::string_view s) {
  return s == "." || ascii_iequals(s, "%2e");
}
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
         ascii_iequals(s, "%2e%2e");
}

enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

constexpr int kEof = -1;

// Used once per input by run(). buffer_ holds the text of the part currently being read, and
// segments_ holds the finished path segments until they are joined.
class Parser {
 public:
  explicit Parser(std::string input) : in_(std::move(input)) {}

  Result<Url> run();

 private:
  // Any out-of-range index, including -1 after a step back at position 0, reads as kEof.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < in_.size() ? static_cast<unsigned char>(in_[i])
                                                              : kEof;
  }
  int c() const { return at(p_); }
  // The text after the current byte, used to look ahead one character.
  std::string_view remaining() const {
    auto next = static_cast<std::size_t>(p_ + 1);
    return next < in_.size() ? std::string_view(in_).substr(next) : std::string_view();
  }
  bool special() const { return is_special_scheme(url_.scheme); }
  bool is_backslash_in_special() const { return c() == '\\' && special(); }

  void shorten_path() {
    if (url_.scheme == "file" && segments_.size() == 1 &&
        is_normalized_windows_drive_letter(segments_[0])) {
      return;
    }
    if (!segments_.empty()) segments_.pop_back();
  }

  std::string serialize() const;

  std::string in_;
  // Signed, because states step back with --p_ before the loop's ++p_.
  std::ptrdiff_t p_ = 0;
  Url url_;
  std::vector<std::string> segments_;
  std::string buffer_;
};

// One state machine, written as the URL standard lays out its states, is read best in one piece.
Result<Url> Parser::run() {  // NOLINT(readability-function-size)
  State state = State::SchemeStart;
  // inside_brackets stops a ':' inside "[...]" from starting a port, and password_token_seen marks
  // that the first ':' of the userinfo has been met.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;

  // The loop ends only after kEof has been handled. A state that steps back at kEof lets the next
  // state handle kEof too.
  for (;; ++p_) {
    const int ch = c();
    switch (state) {
      case State::SchemeStart:
        if (ch != kEof && is_alpha(static_cast<unsigned char>(ch))) {
          buffer_.push_back(lower(static_cast<unsigned char>(ch)));
          state = State::Scheme;
        } else {
          return fail("missing scheme");
        }
        break;

      case State::Scheme:
        if (ch != kEof &&
            (is_alpha(static_cast<unsigned char>(ch)) || is_digit(static_cast<unsigned char>(ch)) ||
             ch == '+' || ch == '-' || ch == '.')) {
          buffer_.push_back(lower(static_cast<unsigned char>(ch)));
        } else if (ch == ':') {
          // buffer_ is cleared after the move because a moved-from string has no guaranteed
          // contents.
          url_.scheme = std::move(buffer_);
          buffer_.clear();
          if (url_.scheme == "file") {
            state = State::File;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining().starts_with('/')) {
            state = State::PathOrAuthority;
            ++p_;
          } else {
            url_.opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          return fail("missing scheme");
        }
        break;

      // "//" is skipped. Anything else is reread in IgnoreSlashes, which swallows any run of '/'
      // and '\\', so "http:example.com" and "http:\\\\h" both reach Authority.
      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (ch == '/' && remaining().starts_with('/')) {
          ++p_;
        } else {
          --p_;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (ch != '/' && ch != '\\') {
          state = State::Authority;
          --p_;
        }
        break;

      case State::PathOrAuthority:
        if (ch == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p_;
        }
        break;

      case State::Authority:
        if (ch == '@') {
          if (at_sign_seen) buffer_.insert(0, "%40");
          at_sign_seen = true;
          for (unsigned char b : buffer_) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url_.password : url_.username, b,
                           EncodeSet::Userinfo);
          }
          buffer_.clear();
        } else if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || is_backslash_in_special()) {
          if (at_sign_seen && buffer_.empty()) return fail("missing host");
          p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state = State::Host;
        } else {
          buffer_.push_back(static_cast<char>(ch));
        }
        break;

      // "[::1]:8080" reads its port only after the closing bracket.
      case State::Host:
        if (ch == ':' && !inside_brackets) {
          if (buffer_.empty()) return fail("missing host");
          auto host = parse_host(buffer_, special());
          if (!host) return host.pass_on();
          url_.host = std::move(*host);
          buffer_.clear();
          state = State::Port;
        } else if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || is_backslash_in_special()) {
          --p_;
          if (special() && buffer_.empty()) return fail("missing host");
          auto host = parse_host(buffer_, special());
          if (!host) return host.pass_on();
          url_.host = std::move(*host);
          buffer_.clear();
          state = State::PathStart;
        } else {
          if (ch == '[') inside_brackets = true;
          if (ch == ']') inside_brackets = false;
          buffer_.push_back(static_cast<char>(ch));
        }
        break;

      case State::Port:
        if (ch != kEof && is_digit(static_cast<unsigned char>(ch))) {
          buffer_.push_back(static_cast<char>(ch));
        } else if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || is_backslash_in_special()) {
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer_) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return fail("invalid port");
            }
            if (default_port(url_.scheme) != port) url_.port = static_cast<std::uint16_t>(port);
            buffer_.clear();
          }
          state = State::PathStart;
          --p_;
        } else {
          return fail("invalid port");
        }
        break;

      // Every file URL gets a host, "" unless FileHost sets one.
      case State::File:
        url_.scheme = "file";
        url_.host = "";
        if (ch == '/' || ch == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --p_;
        }
        break;

      case State::FileSlash:
        if (ch == '/' || ch == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          --p_;
        }
        break;

      case State::FileHost:
        if (ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
          --p_;
          if (is_windows_drive_letter(buffer_)) {
            // "file://c:/x" names a drive, not a host: the buffer carries on as the first segment.
            state = State::Path;
          } else if (buffer_.empty()) {
            url_.host = "";
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer_, true);
            if (!host) return host.pass_on();
            url_.host = *host == "localhost" ? std::string() : std::move(*host);
            buffer_.clear();
            state = State::PathStart;
          }
        } else {
          buffer_.push_back(static_cast<char>(ch));
        }
        break;

      case State::PathStart:
        if (special()) {
          state = State::Path;
          if (ch != '/' && ch != '\\') --p_;
        } else if (ch == '?') {
          url_.query = "";
          state = State::Query;
        } else if (ch == '#') {
          url_.fragment = "";
          state = State::Fragment;
        } else if (ch != kEof) {
          state = State::Path;
          if (ch != '/') --p_;
        }
        break;

      case State::Path:
        if (ch == kEof || ch == '/' || is_backslash_in_special() || ch == '?' || ch == '#') {
          const bool slash = ch == '/' || is_backslash_in_special();
          if (is_double_dot(buffer_)) {
            shorten_path();
            if (!slash) segments_.emplace_back();
          } else if (is_single_dot(buffer_)) {
            if (!slash) segments_.emplace_back();
          } else {
            if (url_.scheme == "file" && segments_.empty() && is_windows_drive_letter(buffer_)) {
              buffer_[1] = ':';
            }
            segments_.push_back(std::move(buffer_));
          }
          buffer_.clear();
          if (ch == '?') {
            url_.query = "";
            state = State::Query;
          } else if (ch == '#') {
            url_.fragment = "";
            state = State::Fragment;
          }
        } else {
          append_encoded(buffer_, static_cast<unsigned char>(ch), EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (ch == '?') {
          url_.query = "";
          state = State::Query;
        } else if (ch == '#') {
          url_.fragment = "";
          state = State::Fragment;
        } else if (ch == ' ') {
          // A blank right before the query or fragment would be lost on a round trip; keep it
          // visible.
          auto rest = remaining();
          url_.path += (rest.starts_with('?') || rest.starts_with('#')) ? "%20" : " ";
        } else if (ch != kEof) {
          append_encoded(url_.path, static_cast<unsigned char>(ch), EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (ch == '#') {
          url_.fragment = "";
          state = State::Fragment;
        } else if (ch != kEof) {
          append_encoded(*url_.query, static_cast<unsigned char>(ch),
                         special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        }
        break;

      case State::Fragment:
        if (ch != kEof) {
          append_encoded(*url_.fragment, static_cast<unsigned char>(ch), EncodeSet::Fragment);
        }
        break;
    }
    if (p_ >= static_cast<std::ptrdiff_t>(in_.size())) break;
  }

  if (!url_.opaque_path) {
    url_.path.clear();
    for (const auto& segment : segments_) {
      url_.path += '/';
      url_.path += segment;
    }
  }
  url_.serialization = serialize();
  return std::move(url_);
}

// Userinfo is written only when one of its two parts is non-empty, and a port only when one is
// set.
std::string Parser::serialize() const {
  std::string out = url_.scheme + ':';
  if (url_.host) {
    out += "//";
    if (!url_.username.empty() || !url_.password.empty()) {
      out += url_.username;
      if (!url_.password.empty()) out += ':' + url_.password;
      out += '@';
    }
    out += *url_.host;
    if (url_.port) out += ':' + std::to_string(*url_.port);
  } else if (!url_.opaque_path && segments_.size() > 1 && segments_[0].empty()) {
    // Without this, "web+demo:/.//not-a-host/" would read back as having a host.
    out += "/.";
  }
  out += url_.path;
  if (url_.query) out += '?' + *url_.query;
  if (url_.fragment) out += '#' + *url_.fragment;
  return out;
}

// Bytes 0x00 to 0x20: the C0 controls and the space.
bool is_c0_or_space(unsigned char c) {
  return c <= 0x20;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

bool Url::is_special() const {
  return is_special_scheme(scheme);
}

Result<Url> parse_url(std::string_view input) {
  std::size_t begin = 0, end = input.size();
  while (begin < end && is_c0_or_space(static_cast<unsigned char>(input[begin]))) ++begin;
  while (end > begin && is_c0_or_space(static_cast<unsigned char>(input[end - 1]))) --end;
  std::string cleaned;
  cleaned.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    char ch = input[i];
    if (ch != '\t' && ch != '\n' && ch != '\r') cleaned.push_back(ch);
  }
  // The parser works on Unicode scalar values: text that is not valid UTF-8 is read the way a
  // decoder reads it, each broken sequence becoming U+FFFD.
  return Parser(lossy_utf8(cleaned)).run();
}

Result<std::string> checked_web_link(std::string_view input) {
  auto parsed = parse_url(input);
  if (!parsed) return fail("URL non valido");
  if ((parsed->scheme != "https" && parsed->scheme != "http") || !parsed->host ||
      parsed->host->empty() || !parsed->username.empty() || !parsed->password.empty())
    return fail("Sono consentiti solo link web HTTP/HTTPS senza credenziali");
  return std::move(parsed->serialization);
}

}  // namespace ts
