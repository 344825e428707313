/*
 * Builds, in memory, the oversized inputs its header declares, each a small document that points a
 * reader at far more content than its own bytes. Every builder returns a file name whose extension
 * picks the reader, with the bytes made by the XLSX, XLSB, DOCX, XLS, compound-file, PDF or zip
 * writers. Sizes are parameters, so a test can shrink a document and the benchmark can take it at
 * full size. hostile_classes wraps each builder in a lambda, so a document exists only while its
 * own entry is being run.
 */
#include "hostile_writer.h"

#include <cstring>

#include "office_writer.h"
#include "pdf_writer.h"
#include "support/zip_writer.h"
#include "xls_writer.h"

namespace ts::extractor::testing {
namespace {

// Column number to spreadsheet letters in bijective base 26, where there is no zero digit: 1 gives
// A and 26 gives Z. For 27, (27-1)%26 is 0, giving 'A', and n becomes 26/26 = 1, which gives
// another 'A', so the result is "AA". An n of 0 gives an empty string.
std::string column_letters(std::size_t n) {
  std::string out;
  for (; n > 0; n = (n - 1) / 26) out.insert(out.begin(), static_cast<char>('A' + (n - 1) % 26));
  return out;
}

// Smallest workbook that names one sheet "A" through relationship r1. Only zip_lying_member uses
// it, with kWorkbookRels pointing r1 at the lying sheet member.
const char* const kWorkbook =
    R"(<workbook xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="A" sheetId="1" r:id="r1"/></sheets></workbook>)";
const char* const kWorkbookRels =
    R"(<Relationships><Relationship Id="r1" Target="worksheets/sheet1.xml"/></Relationships>)";

}  // namespace

// Lays the cells out 20 to a row. The loop bounds stop exactly at `cells`: 45 cells make rows 1
// and 2 full and a third row of 5. Every cell is t="s" with index 0, so each one refers to the
// single shared string. At the defaults that is 20000 references to 1 MiB, about 21 GB if each
// were copied.
HostileDocument xlsx_shared_string(std::size_t cells, std::size_t string_bytes) {
  std::string sheet;
  const std::size_t width = 20;
  for (std::size_t r = 1; (r - 1) * width < cells; ++r) {
    sheet += "<row r=\"" + std::to_string(r) + "\">";
    for (std::size_t c = 1; c <= width && (r - 1) * width + c <= cells; ++c)
      sheet += "<c r=\"" + column_letters(c) + std::to_string(r) + "\" t=\"s\"><v>0</v></c>";
    sheet += "</row>";
  }
  return {"condivisa.xlsx",
          make_xlsx({{"Condivisa", sheet}}, "", "<cellXfs><xf numFmtId=\"0\"/></cellXfs>",
                    "<si><t>" + std::string(string_bytes, 'x') + "</t></si>")};
}

// Same layout with 0-based row i/20 and column i%20. The shared-string list passed to make_xlsb
// holds the one long string first, so it is entry 0.
HostileDocument xlsb_shared_string(std::size_t cells, std::size_t string_bytes) {
  std::vector<XlsbCell> list;
  list.reserve(cells);
  for (std::size_t i = 0; i < cells; ++i)
    list.push_back(
        {static_cast<unsigned>(i / 20), static_cast<unsigned>(i % 20), XlsbCell::kSharedIndex});
  return {"condivisa.xlsb",
          make_xlsb({{"Condivisa", list}}, false, {std::string(string_bytes, 'x')})};
}

// One string cell of `text_bytes` is repeated `columns` times in a row that is itself repeated
// `rows` times. At the defaults this is 64 KiB × 16384 × 2^20.
HostileDocument ods_repeated_cell(std::size_t text_bytes, std::size_t columns, std::size_t rows) {
  const std::string content =
      R"(<?xml version="1.0"?><office:document-content xmlns:office="o" xmlns:table="t" xmlns:text="x"><office:body><office:spreadsheet><table:table table:name="Ripetuta"><table:table-row table:number-rows-repeated=")" +
      std::to_string(rows) +
      R"("><table:table-cell office:value-type="string" table:number-columns-repeated=")" +
      std::to_string(columns) + R"("><text:p>)" + std::string(text_bytes, 'x') +
      R"(</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet></office:body></office:document-content>)";
  return {"ripetuta.ods",
          make_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false},
                    {"content.xml", content}})};
}

// Each `<text:s text:c="1000"/>` is 23 characters, so reserving 24 per element covers the whole
// run in one allocation. The cell text is "a", then `elements` thousand-space runs, then "b".
HostileDocument ods_spaces(std::size_t elements) {
  std::string spaces;
  spaces.reserve(elements * 24);
  for (std::size_t i = 0; i < elements; ++i) spaces += "<text:s text:c=\"1000\"/>";
  const std::string content =
      R"(<?xml version="1.0"?><office:document-content xmlns:office="o" xmlns:table="t" xmlns:text="x"><office:body><office:spreadsheet><table:table table:name="Spazi"><table:table-row><table:table-cell office:value-type="string"><text:p>a)" +
      spaces +
      R"(b</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet></office:body></office:document-content>)";
  return {"spazi.ods",
          make_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false},
                    {"content.xml", content}})};
}

// `fields - 1` commas separate `fields` empty fields on one line: 3 fields give ",,".
HostileDocument csv_empty_fields(std::size_t fields) {
  return {"vuoti.csv", std::string(fields - 1, ',')};
}

// The globals are built twice. The first pass, with offset 0, only measures their size, because
// the offset does not change the length of any sheet record. The second pass stores that size, so
// every sheet record points at the first byte after the globals, where the single worksheet
// starts.
HostileDocument xls_sheet_records(std::size_t sheets, std::size_t cells) {
  std::string strings_data(8, '\0');
  strings_data += std::string("\x01\x00\x00x", 4);
  auto globals_with = [&](std::uint32_t offset) {
    std::string g = biff_bof(0x0005) + biff_record(0x00FC, strings_data);
    for (std::size_t i = 0; i < sheets; ++i) g += biff_boundsheet("F" + std::to_string(i), offset);
    return g;  // and no EOF
  };
  const std::string globals = globals_with(static_cast<std::uint32_t>(globals_with(0).size()));
  std::string sheet = biff_bof(0x0010);
  // Cells alternate, 20 to a row: even i is a label that points at shared string 0, and odd i is
  // the number i.
  for (std::size_t i = 0; i < cells; ++i)
    sheet +=
        i % 2 ? biff_number(static_cast<unsigned>(i / 20), static_cast<unsigned>(i % 20), double(i))
              : biff_label_sst(static_cast<unsigned>(i / 20), static_cast<unsigned>(i % 20), 0);
  return {"fogli.xls", make_compound_file({{u"Workbook", globals + sheet}})};
}

HostileDocument compound_shared_chain(std::size_t entries, std::size_t sectors) {
  return {"catena.xls", make_shared_chain_compound_file(entries, sectors)};
}

// The sheet member inflates to `bytes` zero bytes but declares a size of 1000. The workbook and
// its relationships make it reachable as sheet "A", so a reader gets as far as inflating it.
HostileDocument zip_lying_member(std::size_t bytes) {
  std::vector<ts::testing::ZipMemberSpec> members{
      {.name = "xl/workbook.xml", .data = kWorkbook},
      {.name = "xl/_rels/workbook.xml.rels", .data = kWorkbookRels},
      {.name = "xl/worksheets/sheet1.xml", .data = std::string(bytes, '\0'), .declared_size = 1000},
  };
  return {"bugiarda.xlsx", ts::testing::make_zip(members)};
}

// The first row opens a vertical merge with `text_bytes` of text. Each of the following `rows`
// rows continues the merge with an empty paragraph, so a reader that copies the first cell's text
// into every merged cell multiplies it. One continuation row is under 64 bytes, which sizes the
// reserve.
HostileDocument docx_vertical_merge(std::size_t text_bytes, std::size_t rows) {
  std::string body =
      "<w:tbl><w:tr><w:tc><w:tcPr><w:vMerge w:val=\"restart\"/></w:tcPr><w:p><w:r><w:t>" +
      std::string(text_bytes, 'x') + "</w:t></w:r></w:p></w:tc></w:tr>";
  body.reserve(body.size() + rows * 64);
  for (std::size_t r = 0; r < rows; ++r)
    body += "<w:tr><w:tc><w:tcPr><w:vMerge/></w:tcPr><w:p/></w:tc></w:tr>";
  body += "</w:tbl>";
  return {"unita.docx", make_docx(body)};
}

HostileDocument xlsx_aliased_sheet(int names, std::size_t bytes) {
  std::string sheets, rels;
  for (int i = 1; i <= names; ++i) {
    const std::string n = std::to_string(i);
    sheets += "<sheet name=\"F" + n + "\" sheetId=\"" + n + "\" r:id=\"r" + n + "\"/>";
    rels += "<Relationship Id=\"r" + n + "\" Target=\"worksheets/sheet" + n + ".xml\"/>";
  }
  // Empty cells hold nothing to keep, so no cell budget cuts the reading short: without the
  // aliases found, each name is inflated and parsed to its end.
  std::string sheet =
      "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Voce</t></is></c>"
      "<c r=\"B1\"><v>12</v></c></row><row r=\"2\">";
  const std::string empty_cell = "<c r=\"A2\" s=\"1\"/>", end = "</row></sheetData></worksheet>";
  sheet.reserve(bytes);
  while (sheet.size() + empty_cell.size() + end.size() <= bytes) sheet += empty_cell;
  sheet.resize(bytes - end.size(), ' ');
  sheet += end;
  std::vector<ts::testing::ZipMemberSpec> members{
      {.name = "xl/workbook.xml",
       .data =
           R"(<workbook xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)" +
           sheets + "</sheets></workbook>"},
      {.name = "xl/_rels/workbook.xml.rels", .data = "<Relationships>" + rels + "</Relationships>"},
      {.name = "xl/worksheets/sheet1.xml", .data = std::move(sheet)}};
  // alias_of = 2 refers to members[2], the sheet1.xml entry. The extra names therefore reuse its
  // stored data instead of holding a copy.
  for (int i = 2; i <= names; ++i)
    members.push_back({.name = "xl/worksheets/sheet" + std::to_string(i) + ".xml", .alias_of = 2});
  return {"alias.xlsx", ts::testing::make_zip(members)};
}

// Builders run with their default, full sizes. Only the two dense-table PDFs set the third field,
// `whole`, to true.
std::vector<HostileClass> hostile_classes() {
  return {{"condivisa.xlsx", [] { return xlsx_shared_string(); }},
          {"condivisa.xlsb", [] { return xlsb_shared_string(); }},
          {"ripetuta.ods", [] { return ods_repeated_cell(); }},
          {"spazi.ods", [] { return ods_spaces(); }},
          {"vuoti.csv", [] { return csv_empty_fields(); }},
          {"fogli.xls", [] { return xls_sheet_records(); }},
          {"catena.xls", [] { return compound_shared_chain(); }},
          {"bugiarda.xlsx", [] { return zip_lying_member(); }},
          {"unita.docx", [] { return docx_vertical_merge(); }},
          {"alias.xlsx", [] { return xlsx_aliased_sheet(); }},
          {"spazi.pdf",
           [] {
             return HostileDocument{"spazi.pdf", make_blank_stream_pdf(1ull << 30)};
           }},
          {"pagine.pdf",
           [] {
             return HostileDocument{"pagine.pdf", make_tiny_pages_pdf(380'000)};
           }},
          {"celle.pdf",
           [] {
             return HostileDocument{"celle.pdf", make_dense_table_pdf(1)};
           },
           true},
          {"celle-12.pdf",
           [] {
             return HostileDocument{"celle-12.pdf", make_dense_table_pdf(12)};
           },
           true}};
}

}  // namespace ts::extractor::testing
