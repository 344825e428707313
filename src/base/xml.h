// XmlPullReader: a streaming pull reader of XML held in memory, for office document parts.
// Strict where malformed input matters: end tags must match the open element (white space at the
// end of an end tag's name is trimmed first), an end tag without an open element is refused,
// comments may not contain "--", an "&" needs its closing ";", and the input must be UTF-8 (a
// leading byte-order mark is skipped). Empty-element tags are one `Empty` event; text keeps its
// white space; references arrive as their own events between text events and are never expanded
// by the reader. Names are the raw qualified names as written ("w:t"); namespaces are not
// interpreted and attributes are skipped. A document type declaration is reported as an event and
// never processed, so no entity is ever defined or expanded.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ts {

enum class XmlEventKind {
  Start,        // <name ...>
  End,          // </name>
  Empty,        // <name .../>
  Text,         // character data between markup (raw, references excluded)
  Reference,    // &name; or &#...; ; `name` holds the text between "&" and ";"
  CData,        // <![CDATA[...]]>; `text` holds the content
  Comment,      // <!--...-->
  Declaration,  // <?xml ...?>
  Instruction,  // <?target ...?>
  DocType,      // <!DOCTYPE ...>
  Eof,
};

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::Eof;
  std::string_view name;  // element name, or reference body
  std::string_view text;  // text, CDATA or comment content
  // Start and Empty: the raw attribute text after the name, as written (values not unescaped).
  std::string_view attributes;
};

struct XmlReaderOptions {
  // Refuse the end of input while elements are still open (off: the caller decides).
  bool require_closed_elements = false;
  // Deepest element nesting accepted.
  std::size_t max_depth = 100000;
};

class XmlPullReader {
 public:
  explicit XmlPullReader(std::string_view document, XmlReaderOptions options = {});

  // The next event; after an error or Eof, every call repeats it.
  Result<XmlEvent> next();

  // Byte offset of the reader in the document (for callers' own messages).
  std::size_t position() const { return pos_; }

 private:
  Error error_at(std::size_t offset, const std::string& what);
  Result<XmlEvent> markup();
  Result<XmlEvent> tag();

  std::string_view s_;
  std::size_t pos_ = 0;
  XmlReaderOptions options_;
  std::vector<std::string_view> open_;
  std::string failure_;
  bool failed_ = false;
};

// Resolves the body of a character reference ("#65", "#x41"): the code point, or a description of
// the fault (not a number, a sign, overflow, zero, a surrogate, above U+10FFFF).
Result<char32_t> parse_character_reference(std::string_view body);

// The character of one of the five predefined entities (lt, gt, amp, apos, quot), or 0.
char predefined_entity(std::string_view name);

}  // namespace ts
