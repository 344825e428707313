/*
 * Pulls XML events one at a time from a byte view owned by the caller. `next` looks at the byte at
 * `pos_` and yields a text run or a reference, or hands '<' to `markup`. `markup` reads comments,
 * CDATA, DOCTYPE and processing instructions, and passes anything else to `tag`. `tag` keeps
 * `open_`, a stack of views of the open element names, and matches each end tag against it. Every
 * fault goes through `error_at`, which latches the message so that each later call returns it
 * again. Event names and texts are views into the document, so the document must outlive them.
 */
#include "base/xml.h"

#include "base/text.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace ts {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The bytes that end a stretch of attribute text: a quote opens a value, '>' ends the tag and
// '<' is a fault.
constexpr auto kTagStop = [] {
  std::array<bool, 256> stop{};
  for (unsigned char c : {'"', '\'', '>', '<'}) stop[c] = true;
  return stop;
}();

// Keeps error messages short however long the offending input: only its first 64 bytes are quoted,
// with "..." added when there were more.
std::string describe(std::string_view s) {
  std::string out = lossy_utf8(s.substr(0, 64));
  if (s.size() > 64) out += "...";
  return out;
}

}  // namespace

XmlPullReader::XmlPullReader(std::string_view document, XmlReaderOptions options)
    : s_(document), options_(options) {
  // The mark is skipped by starting `pos_` past it, but the UTF-8 check covers the whole view. A
  // failure found here is latched, so the first `next` already returns it.
  if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  if (!is_valid_utf8(s_)) {
    failed_ = true;
    failure_ = "il documento non è UTF-8 valido";
  }
}

Error XmlPullReader::error_at(std::size_t offset, const std::string& what) {
  failed_ = true;
  failure_ = what + " (posizione " + std::to_string(offset) + ")";
  return fail(failure_);
}

Result<XmlEvent> XmlPullReader::next() {
  if (failed_) return fail(failure_);
  if (pos_ >= s_.size()) {
    // With the option off, Eof is returned even while elements are open.
    if (options_.require_closed_elements && !open_.empty())
      return error_at(pos_,
                      "fine del documento con l'elemento <" + describe(open_.back()) + "> aperto");
    return XmlEvent{XmlEventKind::Eof, {}, {}};
  }
  const char c = s_[pos_];
  if (c == '<') return markup();
  if (c == '&') {
    const std::size_t start = pos_;
    std::size_t i = pos_ + 1;
    while (i < s_.size() && s_[i] != ';' && s_[i] != '<' && s_[i] != '&' && !is_space(s_[i])) ++i;
    if (i >= s_.size() || s_[i] != ';') return error_at(start, "'&' senza ';' di chiusura");
    pos_ = i + 1;
    // The name excludes both delimiters. With "&amp;" at offset 10, `i` is 14, and substr(11, 3)
    // gives "amp".
    return XmlEvent{XmlEventKind::Reference, s_.substr(start + 1, i - start - 1), {}};
  }
  // Text runs to the next markup or reference.
  const char* base = s_.data();
  const char* p = base + pos_;
  const char* end = base + s_.size();
  // Texts of office parts are mostly a few bytes (a cell's value): those are crossed byte by byte,
  // longer ones with memchr.
  const char* stop = p;
  // The first 32 bytes are checked by hand. If neither '<' nor '&' appears there and input
  // remains, memchr finds the next '<', then searches for '&' only up to it, so the earlier of the
  // two ends the text. The text is never empty, because the byte at `pos_` is neither.
  const char* const near = p + std::min<std::ptrdiff_t>(end - p, 32);
  while (stop < near && *stop != '<' && *stop != '&') ++stop;
  if (stop == near && near < end) {
    const void* lt = std::memchr(stop, '<', static_cast<std::size_t>(end - stop));
    const char* const limit = lt ? static_cast<const char*>(lt) : end;
    const void* amp = std::memchr(stop, '&', static_cast<std::size_t>(limit - stop));
    stop = amp ? static_cast<const char*>(amp) : limit;
  }
  const std::size_t start = pos_;
  pos_ = static_cast<std::size_t>(stop - base);
  return XmlEvent{XmlEventKind::Text, {}, s_.substr(start, pos_ - start)};
}

Result<XmlEvent> XmlPullReader::markup() {
  const std::size_t start = pos_;
  const std::string_view rest = s_.substr(pos_);
  if (rest.substr(0, 4) == "<!--") {
    // The search starts after the opening "<!--", so "<!-->" does not count as a closed comment.
    const std::size_t close = s_.find("-->", pos_ + 4);
    if (close == std::string_view::npos) return error_at(start, "commento non chiuso");
    const std::string_view content = s_.substr(pos_ + 4, close - pos_ - 4);
    if (content.find("--") != std::string_view::npos)
      return error_at(start, "'--' dentro un commento");
    pos_ = close + 3;
    return XmlEvent{XmlEventKind::Comment, {}, content};
  }
  if (rest.substr(0, 9) == "<![CDATA[") {
    const std::size_t close = s_.find("]]>", pos_ + 9);
    if (close == std::string_view::npos) return error_at(start, "sezione CDATA non chiusa");
    pos_ = close + 3;
    return XmlEvent{XmlEventKind::CData, {}, s_.substr(start + 9, close - start - 9)};
  }
  if (rest.substr(0, 9) == "<!DOCTYPE") {
    // Skip the declaration with its internal subset, honouring quotes; nothing in it is used.
    std::size_t i = pos_ + 9;
    // Brackets track the internal subset, so a '>' inside [...] does not end the declaration.
    // Inside quotes, brackets and '>' are ignored.
    int brackets = 0;
    char quote = 0;
    for (; i < s_.size(); ++i) {
      const char c = s_[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        --brackets;
      } else if (c == '>' && brackets <= 0) {
        break;
      }
    }
    if (i >= s_.size()) return error_at(start, "dichiarazione DOCTYPE non chiusa");
    pos_ = i + 1;
    return XmlEvent{XmlEventKind::DocType, {}, s_.substr(start + 9, i - start - 9)};
  }
  // Any "<!" form other than the three above is refused.
  if (rest.substr(0, 2) == "<!") return error_at(start, "dichiarazione non riconosciuta");
  if (rest.substr(0, 2) == "<?") {
    const std::size_t close = s_.find("?>", pos_ + 2);
    if (close == std::string_view::npos)
      return error_at(start, "istruzione di elaborazione non chiusa");
    const std::string_view body = s_.substr(pos_ + 2, close - pos_ - 2);
    pos_ = close + 2;
    // "xml version=..." is a Declaration. "xml-stylesheet" is an Instruction, because its fourth
    // byte is '-' and not white space.
    const bool decl = body.substr(0, 3) == "xml" && (body.size() == 3 || is_space(body[3]));
    return XmlEvent{decl ? XmlEventKind::Declaration : XmlEventKind::Instruction, {}, body};
  }
  return tag();
}

Result<XmlEvent> XmlPullReader::tag() {
  const std::size_t start = pos_;
  // Only the first 64 bytes are scanned by hand. If no '>' is found there, `find` resumes from
  // where the scan stopped.
  if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '/') {
    // End tags are short ("</c>"): their '>' is looked for byte by byte before memchr.
    std::size_t close = pos_ + 2;
    while (close < s_.size() && close < pos_ + 64 && s_[close] != '>') ++close;
    if (close >= s_.size() || s_[close] != '>') close = s_.find('>', close);
    if (close == std::string_view::npos) return error_at(start, "tag di chiusura non terminato");
    std::string_view name = s_.substr(pos_ + 2, close - pos_ - 2);
    while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
    if (open_.empty())
      return error_at(start, "tag di chiusura </" + describe(name) + "> senza elemento aperto");
    if (open_.back() != name)
      return error_at(start, "tag di chiusura </" + describe(name) + "> al posto di </" +
                                 describe(open_.back()) + ">");
    open_.pop_back();
    pos_ = close + 1;
    return XmlEvent{XmlEventKind::End, name, {}};
  }
  std::size_t i = pos_ + 1;
  while (i < s_.size() && !is_space(s_[i]) && s_[i] != '>' && s_[i] != '/' && s_[i] != '<') ++i;
  const std::string_view name = s_.substr(pos_ + 1, i - pos_ - 1);
  if (name.empty()) return error_at(start, "nome di elemento mancante");
  // Skip attributes; '>' inside a quoted value does not end the tag. Office parts are mostly
  // attribute text of short values, each crossed in one pass that looks for its closing quote
  // and for the '<' no value may hold.
  const char* const base = s_.data();
  const char* const end = base + s_.size();
  const char* p = base + i;
  for (;;) {
    while (p < end && !kTagStop[static_cast<unsigned char>(*p)]) ++p;
    if (p >= end || *p == '<') return error_at(start, "tag non terminato");
    if (*p == '>') break;
    const char quote = *p;
    const char* q = p + 1;
    while (q < end && *q != quote && *q != '<') ++q;
    // This error points at the '<' inside the value, not at the start of the tag.
    if (q < end && *q == '<') return error_at(q - base, "'<' nel valore di un attributo");
    if (q >= end) return error_at(start, "tag non terminato");
    p = q + 1;
  }
  i = static_cast<std::size_t>(p - base);
  pos_ = i + 1;
  const std::size_t attributes_at = start + 1 + name.size();
  // The tag is self-closing when the byte before '>' is '/'. For "<br/>" at 0, `attributes_at` is
  // 3, `i` is 4 and byte 3 is '/', so the attributes are empty. An Empty element neither touches
  // `open_` nor counts toward the depth limit.
  if (s_[i - 1] == '/' && i - 1 >= attributes_at)
    return XmlEvent{XmlEventKind::Empty, name, {}, s_.substr(attributes_at, i - 1 - attributes_at)};
  // Only Start tags are counted, against the stack as it is before the push.
  if (open_.size() >= options_.max_depth)
    return error_at(start, "annidamento degli elementi troppo profondo");
  open_.push_back(name);
  return XmlEvent{XmlEventKind::Start, name, {}, s_.substr(attributes_at, i - attributes_at)};
}

Result<char32_t> parse_character_reference(std::string_view body) {
  if (body.empty() || body[0] != '#')
    return fail("riferimento a carattere non valido: &" + describe(body) + ";");
  std::string_view digits = body.substr(1);
  unsigned base = 10;
  // Only a lower-case 'x' marks hexadecimal. So "#X41" reaches the digit loop and fails there as
  // non-numeric.
  if (!digits.empty() && digits[0] == 'x') {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return fail("riferimento a carattere senza cifre: &" + describe(body) + ";");
  std::uint64_t value = 0;
  for (char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return fail("riferimento a carattere non numerico: &" + describe(body) + ";");
    value = value * base + d;
    // The check after each digit keeps `value` small, so an arbitrarily long digit string cannot
    // wrap the 64-bit counter. For example, "#x110000" fails at its sixth digit.
    if (value > 0x10ffff)
      return fail("riferimento a carattere oltre U+10FFFF: &" + describe(body) + ";");
  }
  // Zero is refused however it is spelled, as "#0" or "#x000".
  if (value == 0) return fail("riferimento al carattere nullo: &" + describe(body) + ";");
  if (value >= 0xd800 && value <= 0xdfff)
    return fail("riferimento a un surrogato: &" + describe(body) + ";");
  return static_cast<char32_t>(value);
}

char predefined_entity(std::string_view name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "apos") return '\'';
  if (name == "quot") return '"';
  // None of the five entities maps to 0, so 0 can only mean that the name is not predefined.
  return 0;
}

}  // namespace ts
