/*
 * Writes minimal Office packages for the tests: XLSB workbooks as binary records, XLSX workbooks
 * and DOCX documents as XML parts. All of them are zipped through make_zip, which converts these
 * member specs into the shared zip writer's form. Each builder first writes the package content
 * types and root relationship, then the main part and its own relationship file. Relationship
 * types are inferred from target path names, so part names must follow the usual folder layout.
 * make_xlsb also collects shared strings while it writes cells, and writes the string part only
 * after every sheet is done.
 */
#include "office_writer.h"

#include "support/zip_writer.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>

namespace ts::extractor::testing {
namespace {

// Little-endian byte order whatever the host: 0x1234 is written as 34 12.
void put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(s, static_cast<std::uint16_t>(v >> 16));
}

// Records of the binary workbook parts: type and size as 7-bit groups.
void record(std::string& out, std::uint32_t type, const std::string& body) {
  // Low 7 bits first, with the high bit set while more bits remain. Type 617 is 4·128 + 105, so it
  // is written as E9 04. Because this is a do-while, a zero type or size still writes one 00 byte.
  do {
    std::uint8_t b = type & 0x7F;
    type >>= 7;
    out.push_back(static_cast<char>(b | (type ? 0x80 : 0)));
  } while (type);
  std::uint32_t size = static_cast<std::uint32_t>(body.size());
  do {
    std::uint8_t b = size & 0x7F;
    size >>= 7;
    out.push_back(static_cast<char>(b | (size ? 0x80 : 0)));
  } while (size);
  out += body;
}

// A 32-bit count of UTF-16 units, not bytes, followed by the units. "☃" counts 1, and a character
// above U+FFFF counts 2.
std::string wide(const std::string& utf8) {
  const std::u16string units = utf16_units(utf8);
  std::string out;
  put32(out, static_cast<std::uint32_t>(units.size()));
  for (char16_t u : units) put16(out, u);
  return out;
}

// Column, then style in the low 24 bits. The mask keeps the top byte of the second word zero.
std::string cell_head(const XlsbCell& c) {
  std::string s;
  put32(s, c.column);
  put32(s, c.style & 0xFFFFFF);
  return s;
}

// The 8 bytes of the double exactly as the host stores them.
std::string double_bytes(double v) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &v, 8);
  return s;
}

const char* kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/></Types>)";

// Relationship type from the target's name: the part kinds these tests write.
std::string relationship_type(const std::string& target) {
  const std::string base = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  if (target.find("worksheets/") != std::string::npos) return base + "worksheet";
  if (target.find("sharedStrings") != std::string::npos) return base + "sharedStrings";
  if (target.find("styles") != std::string::npos) return base + "styles";
  return base + "officeDocument";
}

std::string rels(const std::vector<std::pair<std::string, std::string>>& targets) {
  std::string out =
      R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (auto& [id, target] : targets)
    out += "<Relationship Id=\"" + id + "\" Type=\"" + relationship_type(target) + "\" Target=\"" +
           target + "\"/>";
  return out + "</Relationships>";
}

// An Override is written for sharedStrings only when that part exists. Sheets are numbered from 1,
// matching the worksheets/sheetN.xml names that make_xlsx writes.
std::string xlsx_content_types(std::size_t sheets, bool shared_strings) {
  const std::string ml = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
  std::string out =
      R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>)";
  auto over = [&](const std::string& part, const std::string& type) {
    out += "<Override PartName=\"" + part + "\" ContentType=\"" + ml + type + "\"/>";
  };
  over("/xl/workbook.xml", "sheet.main+xml");
  over("/xl/styles.xml", "styles+xml");
  if (shared_strings) over("/xl/sharedStrings.xml", "sharedStrings+xml");
  for (std::size_t i = 1; i <= sheets; ++i)
    over("/xl/worksheets/sheet" + std::to_string(i) + ".xml", "worksheet+xml");
  return out + "</Types>";
}

}  // namespace

// The lead byte alone sets the length, and continuation bytes are masked without being checked. A
// sequence cut short at the end uses only the bytes present. "☃" (E2 98 83) becomes the single
// unit 0x2603. U+1F600 minus 0x10000 is 0xF600, which splits into the pair D83D DE00.
std::u16string utf16_units(const std::string& utf8) {
  std::u16string units;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; k < len && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    i += static_cast<std::size_t>(len);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(cp));
    }
  }
  return units;
}

// A deflated member becomes method 8 and any other becomes stored, method 0. That is why each ODS
// "mimetype" entry, passed with false, is left uncompressed. Every name is flagged as UTF-8.
std::string make_zip(const std::vector<ZipMemberSpec>& members) {
  std::vector<ts::testing::ZipMemberSpec> specs;
  specs.reserve(members.size());
  for (const ZipMemberSpec& m : members) {
    specs.push_back({.name = m.name,
                     .data = m.data,
                     .method = std::uint16_t(m.deflate ? 8 : 0),
                     .utf8_name = true});
  }
  return ts::testing::make_zip(specs);
}

std::string make_xlsb(const std::vector<XlsbSheet>& sheets, bool date1904,
                      const std::vector<std::string>& shared_strings) {
  // Strings passed in keep their indices, which is what lets kSharedIndex cells refer to them.
  // Text cells reuse an equal entry found by linear search, or append a new one.
  std::vector<std::string> strings = shared_strings;
  auto string_index = [&](const std::string& s) {
    for (std::size_t i = 0; i < strings.size(); ++i)
      if (strings[i] == s) return static_cast<std::uint32_t>(i);
    strings.push_back(s);
    return static_cast<std::uint32_t>(strings.size() - 1);
  };
  std::vector<ZipMemberSpec> members{{"[Content_Types].xml", kContentTypes}};
  members.push_back({"_rels/.rels", rels({{"rId1", "xl/workbook.bin"}})});
  std::string workbook;
  record(workbook, 131, "");  // begin book
  std::string props;
  put32(props, date1904 ? 1 : 0);
  put32(props, 0);
  props += wide("");
  record(workbook, 153, props);
  std::vector<std::pair<std::string, std::string>> workbook_rels;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    std::string id = "rId" + std::to_string(i + 1);
    std::string body;
    put32(body, 0);
    put32(body, static_cast<std::uint32_t>(i + 1));
    body += wide(id) + wide(sheets[i].name);
    record(workbook, 156, body);
    workbook_rels.push_back({id, "worksheets/sheet" + std::to_string(i + 1) + ".bin"});

    std::string sheet;
    record(sheet, 129, "");  // begin sheet
    // ~0u means no row yet, so the first cell always opens a row record. A new row record is
    // written whenever the row changes, so a sheet's cells must come grouped by row.
    unsigned current_row = ~0u;
    for (const XlsbCell& c : sheets[i].cells) {
      if (c.row != current_row) {
        std::string row;
        put32(row, c.row);
        put32(row, 0);
        put16(row, 300);
        row.append(3, '\0');
        record(sheet, 0, row);
        current_row = c.row;
      }
      std::string body = cell_head(c);
      switch (c.kind) {
        case XlsbCell::kText:
          put32(body, string_index(c.text));
          record(sheet, 7, body);
          break;
        case XlsbCell::kSharedIndex:
          put32(body, static_cast<std::uint32_t>(c.number));
          record(sheet, 7, body);
          break;
        case XlsbCell::kNumber:
          record(sheet, 5, body + double_bytes(c.number));
          break;
        case XlsbCell::kRk:
          // The integer is shifted left two bits and flag 2 is set, so 1200 is stored as 4802. The
          // cast through int32 drops any fraction, and the shift drops the top two bits.
          put32(body, (static_cast<std::uint32_t>(static_cast<std::int32_t>(c.number)) << 2) | 2);
          record(sheet, 2, body);
          break;
        case XlsbCell::kBool:
          body.push_back(c.number != 0 ? 1 : 0);
          record(sheet, 4, body);
          break;
        case XlsbCell::kFormulaNumber:
          body += double_bytes(c.number);
          put16(body, 0);  // flags
          put32(body, 0);  // empty formula
          put32(body, 0);
          record(sheet, 9, body);
          break;
        case XlsbCell::kError:
          // One fixed error byte, whatever c.number holds.
          body.push_back(0x07);
          record(sheet, 3, body);
          break;
      }
    }
    record(sheet, 130, "");  // end sheet
    members.push_back({"xl/worksheets/sheet" + std::to_string(i + 1) + ".bin", sheet});
  }
  record(workbook, 132, "");  // end book
  // The shared-strings and styles relationships are always added, even for a workbook with no
  // text.
  workbook_rels.push_back({"rIdS", "sharedStrings.bin"});
  workbook_rels.push_back({"rIdT", "styles.bin"});
  members.push_back({"xl/workbook.bin", workbook});
  members.push_back({"xl/_rels/workbook.bin.rels", rels(workbook_rels)});

  std::string sst;
  std::string sst_head;
  put32(sst_head, static_cast<std::uint32_t>(strings.size()));
  put32(sst_head, static_cast<std::uint32_t>(strings.size()));
  record(sst, 159, sst_head);
  // Each string item is a zero byte followed by the counted UTF-16 text.
  for (const std::string& s : strings) record(sst, 19, std::string(1, '\0') + wide(s));
  record(sst, 160, "");
  members.push_back({"xl/sharedStrings.bin", sst});

  // Style 0: general; style 1: built-in date format 14.
  std::string styles;
  // Only two XFs are written, so a cell style above 1 names no XF.
  record(styles, 617, std::string(4, '\0'));
  for (std::uint16_t fmt : {0, 14}) {
    std::string xf;
    put16(xf, 0);
    put16(xf, fmt);
    xf.append(12, '\0');
    record(styles, 47, xf);
  }
  record(styles, 618, "");
  members.push_back({"xl/styles.bin", styles});
  return make_zip(members);
}

// `prolog` goes between the XML declaration and the root element.
std::string make_docx(const std::string& body_xml, const std::string& prolog) {
  std::string document =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)" + prolog +
      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
      body_xml + "</w:body></w:document>";
  return make_zip({{"[Content_Types].xml", kContentTypes},
                   {"_rels/.rels", rels({{"rId1", "word/document.xml"}})},
                   {"word/document.xml", document}});
}

// Sheet names are inserted into XML as given, with no escaping. styles.xml is always written; the
// shared-strings part, its relationship and its content-type override appear only when
// shared_strings_xml is not empty.
std::string make_xlsx(const std::vector<std::pair<std::string, std::string>>& sheets,
                      const std::string& workbook_pr, const std::string& styles_xml,
                      const std::string& shared_strings_xml) {
  const std::string ns =
      R"( xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
  std::string workbook =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook" + ns + ">" + workbook_pr + "<sheets>";
  std::vector<ZipMemberSpec> members{
      {"[Content_Types].xml", xlsx_content_types(sheets.size(), !shared_strings_xml.empty())},
      {"_rels/.rels", rels({{"rId1", "xl/workbook.xml"}})}};
  std::vector<std::pair<std::string, std::string>> workbook_rels;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    std::string id = "rId" + std::to_string(i + 1);
    workbook += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + std::to_string(i + 1) +
                "\" r:id=\"" + id + "\"/>";
    workbook_rels.push_back({id, "worksheets/sheet" + std::to_string(i + 1) + ".xml"});
    members.push_back({"xl/worksheets/sheet" + std::to_string(i + 1) + ".xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet" + ns +
                           "><sheetData>" + sheets[i].second + "</sheetData></worksheet>"});
  }
  workbook += "</sheets></workbook>";
  workbook_rels.push_back({"rIdT", "styles.xml"});
  members.push_back({"xl/workbook.xml", workbook});
  members.push_back({"xl/styles.xml", "<?xml version=\"1.0\"?><styleSheet" + ns + ">" + styles_xml +
                                          "</styleSheet>"});
  if (!shared_strings_xml.empty()) {
    workbook_rels.push_back({"rIdS", "sharedStrings.xml"});
    members.push_back({"xl/sharedStrings.xml",
                       "<?xml version=\"1.0\"?><sst" + ns + ">" + shared_strings_xml + "</sst>"});
  }
  members.push_back({"xl/_rels/workbook.xml.rels", rels(workbook_rels)});
  return make_zip(members);
}

}  // namespace ts::extractor::testing
