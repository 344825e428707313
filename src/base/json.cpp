/*
 * Parses strict JSON with a recursive-descent parser templated over the ordered and the sorted
 * nlohmann value types, serialises values through the library with strict UTF-8 handling, and
 * decodes record fields with typed checks. StrictParser keeps one cursor into the text.
 * parse_value dispatches on the first byte and recurses into objects and arrays, carrying a depth
 * counter. Every fault throws ParseFailure with a byte offset, and run turns it into a failed
 * Result that names the line and column. StructReader::parse runs the ordered parser, requires an
 * object, and keeps the position text of the value's end so later field errors can cite it.
 */
#include "base/json.h"

#include "base/text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <set>
#include <type_traits>
#include <unordered_set>
#include <vector>

namespace ts {

namespace {

// Counts bytes, not characters, up to `offset` (clamped to the text's end), with line and column
// both starting at 1: offset 4 in "ab\ncd" passes a, b, the line feed and c, giving riga 2,
// colonna 2, the 'd'.
std::string position_text(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return " alla riga " + std::to_string(line) + ", colonna " + std::to_string(column);
}

// Thrown from any nesting depth and caught only in run. `offset` is where the fault is reported:
// the cursor for most faults, but the start of the token for duplicate keys, non-UTF-8 runs and
// bad numbers.
struct ParseFailure {
  std::string what;
  std::size_t offset;
};

template <typename Json>
class StrictParser {
 public:
  StrictParser(std::string_view text, JsonReadOptions options) : s_(text), options_(options) {}

  // Skips leading blanks, parses one value, notes where that value ended, then requires nothing
  // but blanks to remain; every ParseFailure becomes a failed Result here, so no exception leaves
  // the parser.
  Result<Json> run() {
    try {
      skip_blanks();
      Json value = parse_value(0);
      // Taken before the trailing blanks are skipped, so StructReader's positions point just past
      // the closing brace and not at the end of the text.
      end_of_value_ = pos_;
      skip_blanks();
      if (pos_ != s_.size()) throw ParseFailure{"caratteri dopo il valore JSON", pos_};
      return value;
    } catch (const ParseFailure& f) {
      return fail(f.what + position_text(s_, f.offset));
    }
  }

  std::size_t end_of_value() const { return end_of_value_; }

 private:
  // Reports at the current cursor, which may already be past the offending byte (hex4 advances
  // before it checks a digit).
  [[noreturn]] void error(std::string what) const { throw ParseFailure{std::move(what), pos_}; }

  // Only the four JSON blanks are skipped; any other space character, including Unicode spaces, is
  // a syntax error.
  void skip_blanks() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // Only containers add depth: parse_object and parse_array get depth + 1 and check it. With
  // max_depth 128, a top-level array is depth 1, so 128 nested arrays pass and the 129th is
  // refused.
  Json parse_value(int depth) {
    if (pos_ >= s_.size()) error("fine del testo: atteso un valore JSON");
    switch (s_[pos_]) {
      case '{':
        return parse_object(depth + 1);
      case '[':
        return parse_array(depth + 1);
      case '"':
        return Json(parse_string());
      case 't':
        expect_word("true");
        return Json(true);
      case 'f':
        expect_word("false");
        return Json(false);
      case 'n':
        expect_word("null");
        return Json(nullptr);
      default:
        // A leading '+', '.' or any other byte falls through to the error.
        if (s_[pos_] == '-' || (s_[pos_] >= '0' && s_[pos_] <= '9')) return parse_number();
        error("carattere inatteso: atteso un valore JSON");
    }
  }

  // Compares the exact bytes: "tru" at the end of the text fails here, while "truex" matches
  // "true" and leaves the 'x' for the caller to refuse.
  void expect_word(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) error("valore JSON non valido");
    pos_ += word.size();
  }

  void check_depth(int depth) {
    if (depth > options_.max_depth)
      error("annidamento oltre " + std::to_string(options_.max_depth) + " livelli");
  }

  // Duplicate keys are found two ways: below 16 members the object is searched directly; from the
  // 16th member on, a hash set is filled once from the existing keys and then grows by one key per
  // member, which avoids a linear search per key in ordered_json. A trailing comma, as in
  // {"a":1,}, fails at "atteso il nome di una chiave".
  Json parse_object(int depth) {
    check_depth(depth);
    ++pos_;
    Json object = Json::object();
    std::unordered_set<std::string> seen;  // used only for large objects
    skip_blanks();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return object;
    }
    for (;;) {
      skip_blanks();
      if (pos_ >= s_.size() || s_[pos_] != '"') error("atteso il nome di una chiave");
      // Remembers the opening quote so that a duplicate key is reported at its start, not after
      // it.
      const std::size_t key_at = pos_;
      std::string key = parse_string();
      bool duplicate;
      if (object.size() < 16) {
        duplicate = object.contains(key);
      } else {
        if (seen.empty())
          for (auto it = object.begin(); it != object.end(); ++it) seen.insert(it.key());
        duplicate = !seen.insert(key).second;
      }
      // When the last duplicate wins, the value is replaced through operator[], so the key keeps
      // the place of its first occurrence.
      if (duplicate && !options_.last_duplicate_wins)
        throw ParseFailure{"chiave duplicata `" + lossy_utf8(key) + "`", key_at};
      skip_blanks();
      if (pos_ >= s_.size() || s_[pos_] != ':') error("atteso ':' dopo la chiave");
      ++pos_;
      skip_blanks();
      Json value = parse_value(depth);
      // Direct access to the underlying container, so that new keys can be inserted without the
      // search operator[] would do.
      auto& members = object.template get_ref<typename Json::object_t&>();
      if (duplicate) {
        object[key] = std::move(value);
      } else if constexpr (std::is_same_v<Json, OrderedJson>) {
        // The key is known to be new: append without the ordered map's linear search.
        static_cast<std::vector<std::pair<const std::string, Json>>&>(members).emplace_back(
            std::move(key), std::move(value));
      } else {
        // The sorted map accepts the key wherever it belongs; a hint at the end makes the
        // insertion cheapest when keys arrive already in ascending order.
        members.emplace_hint(members.end(), std::move(key), std::move(value));
      }
      skip_blanks();
      if (pos_ >= s_.size()) error("fine del testo dentro un oggetto");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        return object;
      }
      error("atteso ',' o '}'");
    }
  }

  // An empty array is accepted, but a trailing comma is not: in "[1,]" parse_value meets ']' and
  // fails with "carattere inatteso".
  Json parse_array(int depth) {
    check_depth(depth);
    ++pos_;
    Json array = Json::array();
    skip_blanks();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return array;
    }
    for (;;) {
      skip_blanks();
      array.push_back(parse_value(depth));
      skip_blanks();
      if (pos_ >= s_.size()) error("fine del testo dentro un array");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        return array;
      }
      error("atteso ',' o ']'");
    }
  }

  // Reads exactly four hexadecimal digits of either case into a value 0..0xFFFF. The cursor passes
  // each digit before it is checked, so the error position is one byte past the bad digit.
  unsigned hex4() {
    if (pos_ + 4 > s_.size()) error("sequenza \\u incompleta");
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<unsigned>(c - 'A' + 10);
      else
        error("cifra esadecimale non valida in \\u");
    }
    return v;
  }

  std::string parse_string() {
    ++pos_;  // opening quote
    std::string out;
    // Texts of many megabytes are common (a file's text in one string): the bytes up to the closing
    // quote bound the decoded length, so the string is allocated once instead of growing.
    const char* const text = s_.data();
    const std::size_t size = s_.size();
    std::size_t end = pos_;
    for (;;) {
      const void* quote = std::memchr(text + end, '"', size - end);
      if (!quote) {
        end = size;
        break;
      }
      end = static_cast<std::size_t>(static_cast<const char*>(quote) - text);
      // A quote closes the string only when an even number of backslashes precede it: in a\\" the
      // two backslashes escape each other and the quote closes, while in a\" the scan moves on.
      // The count never looks back past the opening quote.
      std::size_t backslashes = 0;
      while (end - backslashes > pos_ && text[end - backslashes - 1] == '\\') ++backslashes;
      if (backslashes % 2 == 0) break;
      ++end;
    }
    out.reserve(end - pos_);
    for (;;) {
      // Copy the plain run up to the next quote, backslash or control character at once.
      const std::size_t start = pos_;
      std::size_t at = pos_;
      while (at < size) {
        const auto c = static_cast<unsigned char>(text[at]);
        // Bytes below 0x20 must arrive escaped. Bytes from 0x80 up stay inside the run, so run
        // boundaries fall only on ASCII bytes and a valid multi-byte character is never cut in
        // two.
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++at;
      }
      pos_ = at;
      if (pos_ > start) {
        const std::string_view run = s_.substr(start, pos_ - start);
        if (!is_valid_utf8(run)) throw ParseFailure{"stringa non UTF-8", start};
        out.append(run);
      }
      if (pos_ >= s_.size()) error("stringa non terminata");
      const char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c != '\\') error("carattere di controllo in una stringa");
      ++pos_;
      if (pos_ >= s_.size()) error("stringa non terminata");
      const char e = s_[pos_++];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          char32_t cp = hex4();
          if (cp >= 0xdc00 && cp <= 0xdfff) error("surrogato isolato in \\u");
          if (cp >= 0xd800 && cp <= 0xdbff) {
            if (s_.substr(pos_, 2) != "\\u") error("surrogato isolato in \\u");
            pos_ += 2;
            const unsigned low = hex4();
            if (low < 0xdc00 || low > 0xdfff) error("surrogato isolato in \\u");
            cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          error("sequenza di escape non valida");
      }
    }
  }

  // Checks the JSON number grammar first, then converts. Integers without fraction or exponent
  // become uint64 when non-negative and int64 when negative. One that does not fit, such as
  // 18446744073709551616, falls through to double.
  Json parse_number() {
    const std::size_t start = pos_;
    bool negative = false, integral = true;
    if (s_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    auto digits = [&] {
      const std::size_t from = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    // A single leading zero ends the integer part, so "0123" reads as 0 and the "123" that remains
    // is refused by the caller (trailing characters, or a missing ',').
    if (pos_ < s_.size() && s_[pos_] == '0') {
      ++pos_;
    } else if (digits() == 0) {
      error("numero non valido");
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      integral = false;
      if (digits() == 0) error("numero non valido");
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      integral = false;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (digits() == 0) error("numero non valido");
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + pos_;
    if (integral) {
      if (!negative) {
        std::uint64_t u;
        if (auto r = std::from_chars(first, last, u); r.ec == std::errc() && r.ptr == last)
          return Json(u);
      } else {
        std::int64_t i;
        if (auto r = std::from_chars(first, last, i); r.ec == std::errc() && r.ptr == last)
          return Json(i);
      }
    }
    double d = 0.0;
    auto r = std::from_chars(first, last, d);
    // The grammar has already been checked, so this only guards against a conversion that stops
    // early or reads nothing.
    if (r.ptr != last || r.ec == std::errc::invalid_argument)
      throw ParseFailure{"numero non valido", start};
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow has no double to stand for it.
      const std::string_view t(first, static_cast<std::size_t>(last - first));
      // The whole token is searched for a negative exponent: 1e-400 underflows and becomes 0.0,
      // while 1e400 is refused.
      if (t.find("e-") == std::string_view::npos && t.find("E-") == std::string_view::npos)
        throw ParseFailure{"numero fuori intervallo", start};
      d = 0.0;
    }
    return Json(d);
  }

  std::string_view s_;
  JsonReadOptions options_;
  std::size_t pos_ = 0;
  std::size_t end_of_value_ = 0;
};

// The strict error handler makes the library throw on invalid UTF-8, and that text becomes the
// failure. ensure_ascii is false, so characters outside ASCII are written as they are. An indent
// of -1 gives the compact form.
template <typename Json>
Result<std::string> dump(const Json& value, int indent) {
  try {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// Only floating-point numbers get their own label; the default case covers every remaining type,
// including signed and unsigned integers, which are all labelled "intero".
const char* type_label(const OrderedJson& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "booleano";
    case nlohmann::json::value_t::string:
      return "stringa";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::object:
      return "oggetto";
    case nlohmann::json::value_t::number_float:
      return "numero decimale";
    default:
      return "intero";
  }
}

}  // namespace

Result<OrderedJson> parse_json_strict(std::string_view text, JsonReadOptions options) {
  return StrictParser<OrderedJson>(text, options).run();
}

// Same parser and checks; the only difference is that keys land in a sorted map.
Result<nlohmann::json> parse_json_strict_sorted(std::string_view text, JsonReadOptions options) {
  return StrictParser<nlohmann::json>(text, options).run();
}

Result<std::string> json_pretty(const OrderedJson& value) {
  return dump(value, 2);
}
Result<std::string> json_compact(const OrderedJson& value) {
  return dump(value, -1);
}
Result<std::string> json_compact(const nlohmann::json& value) {
  return dump(value, -1);
}

Result<StructReader> StructReader::parse(std::string_view text, std::string_view type_name,
                                         JsonReadOptions options) {
  StrictParser<OrderedJson> parser(text, options);
  auto value = parser.run();
  if (!value) return value.pass_on();
  if (!value->is_object())
    return fail(std::string("tipo non valido: ") + type_label(*value) + ", atteso " +
                std::string(type_name) + position_text(text, parser.end_of_value()));
  return StructReader(std::move(*value), position_text(text, parser.end_of_value()));
}

// A missing key has no position of its own, so the error cites the end of the object. The pointer
// refers into object_ and stays valid while the reader lives.
Result<const OrderedJson*> StructReader::find(const char* key) const {
  auto it = object_.find(key);
  if (it == object_.end()) return fail(std::string("campo mancante `") + key + "`" + position_);
  return &*it;
}

// Called only after find succeeded, so `at` finds the key.
Error StructReader::type_error(const char* key, const char* expected) const {
  const OrderedJson& v = object_.at(key);
  return fail(std::string("tipo non valido per `") + key + "`: " + type_label(v) + ", atteso " +
              expected + position_);
}

Result<std::string> StructReader::string_field(const char* key) const {
  auto v = find(key);
  if (!v) return v.pass_on();
  if (!(*v)->is_string()) return type_error(key, "una stringa");
  return (*v)->get<std::string>();
}

// This parser stores non-negative integers as unsigned and negative ones as signed, so a signed
// integer here is negative and reported out of range rather than as a wrong type. A float such as
// 1.0 is a type error.
Result<std::uint64_t> StructReader::u64_field(const char* key) const {
  auto v = find(key);
  if (!v) return v.pass_on();
  if (!(*v)->is_number_unsigned()) {
    if ((*v)->is_number_integer())
      return fail(std::string("valore fuori intervallo per `") + key + "`" + position_);
    return type_error(key, "un intero senza segno");
  }
  return (*v)->get<std::uint64_t>();
}

// Reuses the u64 checks and adds the upper bound: 4294967295 passes, 4294967296 is out of range.
Result<std::uint32_t> StructReader::u32_field(const char* key) const {
  auto v = u64_field(key);
  if (!v) return v.pass_on();
  if (*v > 0xffffffffull)
    return fail(std::string("valore fuori intervallo per `") + key + "`" + position_);
  return static_cast<std::uint32_t>(*v);
}

// An unsigned value above INT64_MAX, such as 9223372036854775808, is out of range. A signed value
// is returned as stored.
Result<std::int64_t> StructReader::i64_field(const char* key) const {
  auto v = find(key);
  if (!v) return v.pass_on();
  if ((*v)->is_number_unsigned()) {
    if ((*v)->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return fail(std::string("valore fuori intervallo per `") + key + "`" + position_);
    return static_cast<std::int64_t>((*v)->get<std::uint64_t>());
  }
  if (!(*v)->is_number_integer()) return type_error(key, "un intero");
  return (*v)->get<std::int64_t>();
}

Result<bool> StructReader::bool_field(const char* key) const {
  auto v = find(key);
  if (!v) return v.pass_on();
  if (!(*v)->is_boolean()) return type_error(key, "un booleano");
  return (*v)->get<bool>();
}

namespace {
// On failure `out` is left untouched; it is only assigned when the field decoded.
template <typename T>
Status assign(Result<T> r, T& out) {
  if (!r) return r.pass_on();
  out = std::move(*r);
  return {};
}
}  // namespace

Status StructReader::read(const char* key, std::string& out) const {
  return assign(string_field(key), out);
}
Status StructReader::read(const char* key, std::uint32_t& out) const {
  return assign(u32_field(key), out);
}
Status StructReader::read(const char* key, std::uint64_t& out) const {
  return assign(u64_field(key), out);
}
Status StructReader::read(const char* key, bool& out) const {
  return assign(bool_field(key), out);
}

// Escapes only the quote, the backslash and bytes below 0x20, and appends the unescaped runs
// between them in one call each. Nothing is validated here, which is why the caller must pass
// valid UTF-8.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

}  // namespace ts
