/*
 * Turns an XLSX package into tables. workbook.xml gives the date system and the sheets, each named
 * sheet mapped through the workbook relationships to its part. The shared strings and the cellXfs
 * number formats are then read once and shared by every sheet through a SheetContext. Each
 * worksheet part is streamed event by event, each cell's raw value is turned into display text by
 * cell_display, and the text goes to the sheet's collector. A failure in the workbook or the
 * shared strings becomes the refusal; a missing or broken styles part only leaves every cell with
 * the default format.
 */
#include "extractor/xlsx.h"

#include <charconv>
#include <cstdlib>
#include <vector>

#include "extractor/cell_value.h"
#include "extractor/table_shape.h"
#include "extractor/text_encoding.h"
#include "extractor/worksheets.h"

namespace ts::extractor {
namespace {

// Prefix put in front of every XML parse error raised while reading the workbook, the shared
// strings or a sheet.
const char* const kBroken = "Cartella di lavoro danneggiata: ";

// Sheets keep document order; only sheets with both a name and an r:id that the relationships
// resolve are listed.
struct Workbook {
  bool date1904 = false;
  std::vector<WorksheetPart> sheets;
};

// Only "1" and "true" count; an absent attribute or any other text is false.
bool truthy(const std::optional<std::string>& v) {
  return v && (*v == "1" || *v == "true");
}

// A sheet whose r:id has no relationship is skipped rather than failing the workbook; only a parse
// error fails it.
Result<Workbook> read_workbook(Package& package) {
  Result<std::string> xml = package.read("xl/workbook.xml");
  if (!xml) return xml.pass_on();
  auto rels = package.relationships("xl/_rels/workbook.xml.rels", "xl");
  Workbook book;
  XmlPullReader reader(*xml);
  for (;;) {
    Result<XmlEvent> e = reader.next();
    if (!e) return e.pass_on(kBroken);
    if (e->kind == XmlEventKind::Eof) break;
    if (e->kind != XmlEventKind::Start && e->kind != XmlEventKind::Empty) continue;
    std::string_view name = local_name(e->name);
    if (name == "workbookPr") {
      book.date1904 = truthy(xml_attribute(e->attributes, "date1904"));
    } else if (name == "sheet") {
      auto sheet_name = xml_attribute(e->attributes, "name");
      auto id = xml_attribute(e->attributes, "r:id");
      if (!sheet_name || !id) continue;
      auto target = rels.find(*id);
      if (target == rels.end()) continue;
      book.sheets.push_back({*sheet_name, target->second});
    }
  }
  return book;
}

// Each si adds one entry in order, so a cell's "s" value is its index here; an empty <si/> adds
// "". A parse error sets `status` and returns what was gathered so far. A missing part gives an
// empty table and leaves `status` alone.
StringTable read_shared_strings(Package& package, const std::string& part, Status& status) {
  StringTable strings;
  if (!package.has(part)) return strings;
  Result<std::string> xml = package.read(part);
  if (!xml) {
    status = xml.pass_on();
    return strings;
  }
  XmlPullReader reader(*xml);
  std::string current;
  bool in_item = false, in_text = false;
  // Depth of open rPh elements: text inside them, the phonetic runs, is left out even when it sits
  // in a t element.
  int phonetic = 0;
  for (;;) {
    Result<XmlEvent> e = reader.next();
    if (!e) {
      status = e.pass_on(kBroken);
      break;
    }
    if (e->kind == XmlEventKind::Eof) break;
    std::string_view name = local_name(e->name);
    if (e->kind == XmlEventKind::Start) {
      if (name == "si")
        in_item = true, current.clear();
      else if (name == "t")
        in_text = true;
      else if (name == "rPh")
        ++phonetic;
    } else if (e->kind == XmlEventKind::Empty && name == "si") {
      strings.add("");
    } else if (e->kind == XmlEventKind::End) {
      if (name == "si" && in_item) {
        strings.add(current);
        current.clear();
        in_item = false;
      } else if (name == "t") {
        in_text = false;
      } else if (name == "rPh") {
        --phonetic;
      }
    } else if (in_item && in_text && phonetic == 0) {
      append_xml_text(current, *e);
    }
  }
  return strings;
}

// Entry i is the format of the i-th xf inside cellXfs, which is what a cell's "s" attribute
// indexes. A custom code is only found if its numFmt comes before the xf that uses it, since the
// lookup happens at the xf. An unreadable part or a parse error ends the list where it stands
// without an error.
std::vector<NumberFormat> read_cell_formats(Package& package, const std::string& part) {
  std::vector<NumberFormat> formats;
  if (!package.has(part)) return formats;
  Result<std::string> xml = package.read(part);
  if (!xml) return formats;
  std::map<int, NumberFormat> custom;
  XmlPullReader reader(*xml);
  bool in_cell_xfs = false;
  for (;;) {
    Result<XmlEvent> e = reader.next();
    if (!e || e->kind == XmlEventKind::Eof) break;
    std::string_view name = local_name(e->name);
    // Cleared on the end tag so xf elements outside cellXfs, such as those in cellStyleXfs, are
    // not counted.
    if (e->kind == XmlEventKind::End && name == "cellXfs") in_cell_xfs = false;
    if (e->kind != XmlEventKind::Start && e->kind != XmlEventKind::Empty) continue;
    if (name == "numFmt") {
      auto id = xml_attribute(e->attributes, "numFmtId");
      auto code = xml_attribute(e->attributes, "formatCode");
      if (id && code) custom[std::atoi(id->c_str())] = classify_format_code(*code);
    } else if (name == "cellXfs" && e->kind == XmlEventKind::Start) {
      in_cell_xfs = true;
    } else if (name == "xf" && in_cell_xfs) {
      auto id = xml_attribute(e->attributes, "numFmtId");
      // An xf without numFmtId takes format 0.
      int n = id ? std::atoi(id->c_str()) : 0;
      auto c = custom.find(n);
      formats.push_back(c != custom.end() ? c->second : builtin_number_format(n));
    }
  }
  return formats;
}

// Holds references only, so the strings and formats built in read_xlsx must outlive every
// read_sheet call.
struct SheetContext {
  const StringTable& strings;
  const std::vector<NumberFormat>& formats;
  bool date1904;
};

// atoi's reading of a cell's style index, without its call for the plain digits every writer
// puts there.
int style_index(std::string_view text) {
  // Nine digits always fit an int (999,999,999 < 2^31). Anything longer, empty or not all digits,
  // such as "-1" or " 3", falls back to atoi.
  if (text.empty() || text.size() > 9) return std::atoi(std::string(text).c_str());
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::atoi(std::string(text).c_str());
    value = value * 10 + (c - '0');
  }
  return value;
}

// Examples: for "s" with raw "2", the third shared string is returned. A "n" cell with raw "0.5"
// and a General style keeps "0.5" when reads_as_written accepts it; otherwise the value is parsed
// and formatted, with date formats using the 1900 or 1904 system.
std::string cell_display(const std::string& type, const std::string& raw, int style,
                         const SheetContext& ctx) {
  if (type == "s") {
    unsigned long index = 0;
    const char* last = raw.data() + raw.size();
    if (auto [stop, ec] = std::from_chars(raw.data(), last, index);
        ec != std::errc() || stop != last) {
      char* end = nullptr;
      index = std::strtoul(raw.c_str(), &end, 10);
      if (end == raw.c_str()) return {};
    }
    // An index past the table gives an empty string, so the cell is dropped.
    if (index >= ctx.strings.size()) return {};
    return std::string(ctx.strings[index]);
  }
  // Any other value, empty included, gives "FALSE".
  if (type == "b") return raw == "1" || raw == "true" ? "TRUE" : "FALSE";
  if (type == "str" || type == "inlineStr" || type == "e") return raw;
  if (type == "d") {
    std::string text = raw;
    // "2021-03-04T12:30:00" becomes "2021-03-04 12:30:00"; "2021-03-04T00:00:00" (19 characters at
    // midnight) is cut to "2021-03-04".
    if (text.size() > 10 && text[10] == 'T') text[10] = ' ';
    if (text.size() == 19 && text.substr(10) == " 00:00:00") text.resize(10);
    return text;
  }
  if (raw.empty()) return {};
  // A style index outside the cellXfs list falls back to a default NumberFormat.
  const NumberFormat format = style >= 0 && static_cast<std::size_t>(style) < ctx.formats.size()
                                  ? ctx.formats[style]
                                  : NumberFormat{};
  if (format.kind == NumberKind::General && reads_as_written(raw)) return raw;
  bool parsed = false;
  const double value = read_number(raw, parsed);
  if (!parsed) return raw;
  return format_value(value, format, ctx.date1904);
}

// A raw attribute value, or its text with references resolved into `backing` where it has any.
std::string_view resolved(std::string_view raw, std::string& backing) {
  if (raw.find('&') == std::string_view::npos) return raw;
  backing = attribute_value(raw);
  return backing;
}

// `row` and `column` track the position for cells that lack a usable reference. A false from
// sheet.add ends the sheet early with a success status.
Status read_sheet(const std::string& xml, const SheetContext& ctx, SheetCollector& sheet,
                  const Budget& budget) {
  XmlPullReader reader(xml);
  std::uint32_t row = 0, column = 0;
  std::string type, raw, resolved_ref, type_text, style_text;
  int style = 0;
  bool in_cell = false, in_value = false, in_inline_text = false;
  std::uint32_t cell_row = 0, cell_column = 0;
  std::size_t events = 0;
  for (;;) {
    Result<XmlEvent> e = reader.next();
    if (!e) return e.pass_on(kBroken);
    if (e->kind == XmlEventKind::Eof) break;
    // The clock is checked once every 1,048,576 events (mask 0xFFFFF) rather than on each one.
    if ((++events & 0xFFFFF) == 0 && budget.expired()) return fail("Tempo di estrazione esaurito");
    std::string_view name = local_name(e->name);
    bool opens = e->kind == XmlEventKind::Start || e->kind == XmlEventKind::Empty;
    if (opens && name == "row") {
      auto r = xml_attribute(e->attributes, "r");
      // A row without "r" follows the previous one: after r="5", two bare rows become 6 and 7.
      row = r ? static_cast<std::uint32_t>(std::strtoul(r->c_str(), nullptr, 10)) : row + 1;
      column = 0;
    } else if (opens && name == "c") {
      // A sheet has a million of these: their three attributes are read in one walk, and taken
      // as they stand in the part unless they hold a reference.
      std::optional<std::string_view> ref, t, s;
      for_each_xml_attribute(e->attributes, [&](std::string_view key, std::string_view value) {
        // Only one-letter keys are wanted, so prefixed names are ignored; the first occurrence of
        // each key wins.
        if (key.size() != 1) return;
        std::optional<std::string_view>* slot = key[0] == 'r'   ? &ref
                                                : key[0] == 't' ? &t
                                                : key[0] == 's' ? &s
                                                                : nullptr;
        if (slot && !*slot) *slot = value;
      });
      std::uint32_t r = 0, c = 0;
      // "C7" sets row 7, column 3; a missing or unparseable reference takes the current row and
      // the column after the previous cell.
      if (ref && parse_cell_reference(resolved(*ref, resolved_ref), r, c)) {
        cell_row = r, cell_column = c;
      } else {
        cell_row = row, cell_column = column + 1;
      }
      column = cell_column;
      // Assigning to the std::string copies the view, so type_text may be reused by the next cell.
      type = t ? resolved(*t, type_text) : "n";
      style = s ? style_index(resolved(*s, style_text)) : 0;
      raw.clear();
      // An empty <c/> never gets an end event, so nothing is added for it.
      in_cell = e->kind == XmlEventKind::Start;
    } else if (in_cell && e->kind == XmlEventKind::Start && name == "v") {
      in_value = true;
    } else if (in_cell && e->kind == XmlEventKind::Start && name == "t") {
      in_inline_text = true;
    } else if (e->kind == XmlEventKind::End) {
      if (name == "v")
        in_value = false;
      else if (name == "t")
        in_inline_text = false;
      else if (name == "c" && in_cell) {
        in_cell = false;
        std::string text = cell_display(type, raw, style, ctx);
        // Cells whose display text is empty are not added.
        if (!text.empty() && !sheet.add(cell_row, cell_column, std::move(text))) return {};
      }
    } else if (in_value || (in_inline_text && type == "inlineStr")) {
      append_xml_text(raw, *e);
    }
  }
  return {};
}

}  // namespace

// One or two optional "$" marks are accepted, then 1 to 3 letters in either case, then 1 to 7
// digits and nothing after, with the row above zero. "$AB$12" gives column 1*26+2 = 28 and row 12;
// "ZZZ9999999" gives 18278 and 9999999, both well inside uint32.
bool parse_cell_reference(std::string_view ref, std::uint32_t& row, std::uint32_t& column) {
  std::size_t i = 0;
  std::uint64_t col = 0, r = 0;
  while (i < ref.size() && ref[i] == '$') ++i;
  // ASCII letters and digits only, as the "C" locale the extractor runs in has them; every cell
  // has a reference, so no library call per character.
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  std::size_t letters = 0;
  for (; i < ref.size() && letter(ref[i]); ++i, ++letters)
    col = col * 26 + static_cast<std::uint64_t>((ref[i] & ~0x20) - 'A' + 1);
  if (letters == 0 || letters > 3) return false;
  if (i < ref.size() && ref[i] == '$') ++i;
  std::size_t digits = 0;
  for (; i < ref.size() && ref[i] >= '0' && ref[i] <= '9'; ++i, ++digits)
    r = r * 10 + static_cast<std::uint64_t>(ref[i] - '0');
  if (digits == 0 || digits > 7 || i != ref.size() || r == 0) return false;
  row = static_cast<std::uint32_t>(r);
  column = static_cast<std::uint32_t>(col);
  return true;
}

// The shared-strings and styles parts are taken from any workbook relationship whose target ends
// with their file name, the last match winning, with the usual paths as fallback.
Extraction read_xlsx(Package& package, const Budget& budget) {
  Extraction out;
  out.format = "xlsx";
  Result<Workbook> book = read_workbook(package);
  if (!book) {
    out.refusal = book.error();
    return out;
  }
  Status status;
  StringTable strings;
  std::string strings_part = "xl/sharedStrings.xml", styles_part = "xl/styles.xml";
  for (const auto& relationship : package.relationships("xl/_rels/workbook.xml.rels", "xl")) {
    const std::string& target = relationship.second;
    auto ends_with = [&](std::string_view tail) {
      return target.size() >= tail.size() &&
             target.compare(target.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (ends_with("sharedStrings.xml")) strings_part = target;
    if (ends_with("styles.xml")) styles_part = target;
  }
  strings = read_shared_strings(package, strings_part, status);
  if (!status) {
    out.refusal = status.error();
    return out;
  }
  std::vector<NumberFormat> formats = read_cell_formats(package, styles_part);
  SheetContext ctx{strings, formats, book->date1904};
  read_worksheets(package, book->sheets, budget, "xlsx_ooxml", out,
                  [&](const std::string& xml, SheetCollector& sheet) {
                    // A 24 MB part reserves one million cells; at 30 to 60 bytes per cell this
                    // errs on the large side, so the collector does not grow while filling.
                    sheet.reserve(xml.size() / 24);  // a cell takes 30 to 60 bytes of XML
                    return read_sheet(xml, ctx, sheet, budget);
                  });
  if (out.refusal) return out;
  // When every sheet failed and none gave a table, the first issue's message becomes the refusal
  // so the caller still gets a reason.
  if (out.tables.empty() && !out.issues.empty() && !out.refusal)
    out.refusal = out.issues.front().message;
  return out;
}

}  // namespace ts::extractor
