// Shared pieces of the ZIP-based formats (XLSX, XLSM, XLSB, ODS, DOCX): members read through a
// decompression budget, so that a ZIP bomb ends as a refusal, and XML attributes and texts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/xml.h"
#include "base/zip.h"
#include "extractor/model.h"

namespace ts::extractor {

// Decompressed bytes allowed for one member and for one whole document. A worksheet at the
// page's 2,000,000-cell limit takes well under 256 MiB of XML.
inline constexpr std::uint64_t kMaxMemberBytes = 256ull << 20;
inline constexpr std::uint64_t kMaxPackageBytes = 768ull << 20;

class Package {
 public:
  static Result<Package> open(std::string_view bytes);

  bool has(std::string_view name) const { return archive_.find(name) != nullptr; }
  // The member's bytes; a missing member, a damaged one or one past the budget is a failure with
  // an Italian reason.
  Result<std::string> read(std::string_view name);

  // Targets of a relationships part ("xl/_rels/workbook.xml.rels") by id, resolved against the
  // folder of the part they belong to ("xl/worksheets/sheet1.xml").
  std::map<std::string, std::string> relationships(std::string_view rels_name,
                                                   std::string_view base_folder);

 private:
  explicit Package(ZipArchive archive) : archive_(std::move(archive)) {}
  ZipArchive archive_;
  std::uint64_t spent_ = 0;
};

// A worksheet part for a reader that goes on with the other sheets when one fails: a missing part
// (a chart sheet) gives nothing, a damaged one a warning in `out`, and one past the decompression
// budget the refusal of the whole document (`out.refusal`).
std::optional<std::string> read_sheet_part(Package& package, const std::string& part,
                                           const std::string& sheet_name, Extraction& out);

// The value of attribute `name` in a tag's raw attribute text, with references resolved.
std::optional<std::string> xml_attribute(std::string_view attributes, std::string_view name);
// Calls `take(name, raw_value)` for the attributes of a tag's raw attribute text in order, values
// as written (see `attribute_value`), and stops where the text is malformed, as `xml_attribute`
// does: a reader that wants several attributes of a frequent tag walks its text once.
template <typename Take>
void for_each_xml_attribute(std::string_view attributes, Take take);
// A raw attribute value with its references resolved.
std::string attribute_value(std::string_view raw);
// The part of a qualified name after its prefix ("w:t" → "t").
std::string_view local_name(std::string_view qualified);
// Appends the text of a Text, Reference or CData event.
void append_xml_text(std::string& out, const XmlEvent& event);

template <typename Take>
void for_each_xml_attribute(std::string_view a, Take take) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t i = 0;
  while (i < a.size()) {
    while (i < a.size() && space(a[i])) ++i;
    const std::size_t name_start = i;
    while (i < a.size() && a[i] != '=' && !space(a[i])) ++i;
    const std::string_view name = a.substr(name_start, i - name_start);
    while (i < a.size() && space(a[i])) ++i;
    if (i >= a.size() || a[i] != '=') return;
    ++i;
    while (i < a.size() && space(a[i])) ++i;
    if (i >= a.size() || (a[i] != '"' && a[i] != '\'')) return;
    const char quote = a[i++];
    std::size_t end = i;  // values are short: no memchr call for them
    while (end < a.size() && a[end] != quote) ++end;
    if (end >= a.size()) return;
    take(name, a.substr(i, end - i));
    i = end + 1;
  }
}

}  // namespace ts::extractor
