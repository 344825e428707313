/*
 * Reads a binary workbook as a stream of length-prefixed records. The workbook part gives the 1904
 * date flag and the sheet list, resolved to parts through its relationships. Shared strings fill a
 * StringTable, and the styles part builds one number format per cell XF. Each worksheet's cell
 * records then become text, formatted through those tables, and go into the sheet's collector.
 */
#include "extractor/xlsb.h"

#include <cstring>
#include <map>
#include <vector>

#include "extractor/cell_value.h"
#include "extractor/table_shape.h"
#include "extractor/text_encoding.h"
#include "extractor/worksheets.h"

namespace ts::extractor {
namespace {

enum : std::uint32_t {
  kRowHeader = 0,
  kCellBlank = 1,
  kCellRk = 2,
  kCellError = 3,
  kCellBool = 4,
  kCellReal = 5,
  kCellString = 6,
  kCellSharedString = 7,
  kFormulaString = 8,
  kFormulaNumber = 9,
  kFormulaBool = 10,
  kFormulaError = 11,
  kSharedStringItem = 19,
  kFormat = 44,
  kXf = 47,
  kWorkbookProperties = 153,
  kBundleSheet = 156,
  kBeginCellXfs = 617,
  kEndCellXfs = 618,
};

// A read past the end yields 0 instead of failing, so short bodies read as zero fields.
std::uint32_t u32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
  return v;
}
std::uint16_t u16(std::string_view b, std::size_t at) {
  std::uint16_t v = 0;
  if (at + 2 <= b.size()) std::memcpy(&v, b.data() + at, 2);
  return v;
}

// XLWideString: a 32-bit character count and UTF-16LE characters. `at` moves past it.
std::optional<std::string> wide_string(std::string_view b, std::size_t& at) {
  if (at + 4 > b.size()) return std::nullopt;
  std::uint32_t count = u32(b, at);
  if (count == 0xFFFFFFFF) {  // the null string of a nullable field
    at += 4;
    return std::string();
  }
  // Compares against the bytes left halved, which avoids overflowing count * 2; a count longer
  // than the body rejects the string.
  if (count > (b.size() - at - 4) / 2) return std::nullopt;
  std::string text = utf16_to_utf8(b.substr(at + 4, count * 2u), true);
  at += 4 + count * 2u;
  return text;
}

}  // namespace

// Seven bits per byte, low group first, with the high bit marking another byte: 0x93 0x01 gives
// 0x13 + (1 << 7) = 147. A record whose size runs past the part ends the walk, keeping the records
// before it.
bool next_binary_record(std::string_view part, std::size_t& at, BinaryRecord& record) {
  // Type: one or two bytes of seven bits; size: up to four bytes of seven bits.
  std::uint32_t type = 0, size = 0;
  for (int k = 0; k < 2; ++k) {
    if (at >= part.size()) return false;
    auto byte = static_cast<unsigned char>(part[at++]);
    type |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * k);
    if (!(byte & 0x80)) break;
    if (k == 1) return false;
  }
  for (int k = 0; k < 4; ++k) {
    if (at >= part.size()) return false;
    auto byte = static_cast<unsigned char>(part[at++]);
    size |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * k);
    if (!(byte & 0x80)) break;
    if (k == 3) return false;
  }
  if (size > part.size() - at) return false;
  record.type = type;
  record.body = part.substr(at, size);
  at += size;
  return true;
}

Extraction read_xlsb(Package& package, const Budget& budget) {
  Extraction out;
  out.format = "xlsb";
  Result<std::string> workbook = package.read("xl/workbook.bin");
  if (!workbook) {
    out.refusal = workbook.error();
    return out;
  }
  auto rels = package.relationships("xl/_rels/workbook.bin.rels", "xl");
  bool date1904 = false;
  std::vector<WorksheetPart> sheets;
  {
    std::size_t at = 0;
    BinaryRecord r;
    while (next_binary_record(*workbook, at, r)) {
      // Bit 0 selects the 1904 date system, passed on to format_value.
      if (r.type == kWorkbookProperties) date1904 = u32(r.body, 0) & 1;
      if (r.type == kBundleSheet) {
        std::size_t p = 8;  // state and tab id
        auto rel_id = wide_string(r.body, p);
        auto name = wide_string(r.body, p);
        // A malformed sheet entry, or one whose relationship id has no target, is left out.
        if (!rel_id || !name) continue;
        auto target = rels.find(*rel_id);
        if (target != rels.end()) sheets.push_back({*name, target->second});
      }
    }
  }
  std::string strings_part = "xl/sharedStrings.bin", styles_part = "xl/styles.bin";
  StringTable strings;
  if (package.has(strings_part)) {
    Result<std::string> part = package.read(strings_part);
    if (!part) {
      out.refusal = part.error();
      return out;
    }
    std::size_t at = 0;
    BinaryRecord r;
    while (next_binary_record(*part, at, r)) {
      if (r.type != kSharedStringItem) continue;
      std::size_t p = 1;  // flags of the rich string
      // A string that cannot be read is stored empty, so the indices of later strings stay aligned
      // with the cells that reference them.
      strings.add(wide_string(r.body, p).value_or(""));
    }
  }
  std::vector<NumberFormat> formats;
  // An unreadable styles part is not a refusal; numbers then use the default format.
  if (package.has(styles_part)) {
    if (Result<std::string> part = package.read(styles_part)) {
      std::map<int, NumberFormat> custom;
      std::size_t at = 0;
      BinaryRecord r;
      bool in_cell_xfs = false;
      while (next_binary_record(*part, at, r)) {
        if (r.type == kFormat) {
          std::size_t p = 2;
          if (auto code = wide_string(r.body, p))
            custom[u16(r.body, 0)] = classify_format_code(*code);
        } else if (r.type == kBeginCellXfs) {
          in_cell_xfs = true;
        } else if (r.type == kEndCellXfs) {
          in_cell_xfs = false;
        } else if (r.type == kXf && in_cell_xfs) {
          // Cells refer to XFs by their position inside the cell XF block, so formats follows that
          // order; a custom code overrides the built-in format of the same id.
          int id = u16(r.body, 2);
          auto c = custom.find(id);
          formats.push_back(c != custom.end() ? c->second : builtin_number_format(id));
        }
      }
    }
  }
  auto number = [&](double v, std::uint32_t style) {
    NumberFormat f = style < formats.size() ? formats[style] : NumberFormat{};
    return format_value(v, f, date1904);
  };

  read_worksheets(
      package, sheets, budget, "xlsb_binary", out,
      [&](const std::string& part, SheetCollector& sheet) -> Status {
        std::uint32_t row = 0;
        std::size_t at = 0;
        BinaryRecord r;
        while (next_binary_record(part, at, r)) {
          if (r.type == kRowHeader) {
            // Row numbers are stored 0-based; row stays 0 until the first row header, and cells
            // before it are dropped below.
            row = u32(r.body, 0) + 1;
            continue;
          }
          // Only record types from RK through formula error are cells; blanks and bodies too short
          // for column and style are skipped.
          if (r.type < kCellRk || r.type > kFormulaError || r.body.size() < 8) continue;
          std::uint32_t column = u32(r.body, 0) + 1;
          // The mask keeps the low 24 bits as the XF index.
          std::uint32_t style = u32(r.body, 4) & 0xFFFFFF;
          std::string_view v = r.body.substr(8);
          std::string text;
          switch (r.type) {
            case kCellRk:
              text = number(rk_number(u32(v, 0)), style);
              break;
            case kCellReal:
            case kFormulaNumber:
              if (v.size() >= 8) {
                double d;
                std::memcpy(&d, v.data(), 8);
                text = number(d, style);
              }
              break;
            case kCellBool:
            case kFormulaBool:
              text = !v.empty() && v[0] ? "TRUE" : "FALSE";
              break;
            case kCellError:
            case kFormulaError:
              text = v.empty() ? "#ERR" : spreadsheet_error_text(static_cast<std::uint8_t>(v[0]));
              break;
            case kCellString:
            case kFormulaString: {
              std::size_t p = 8;
              text = wide_string(r.body, p).value_or("");
              break;
            }
            case kCellSharedString: {
              std::uint32_t index = u32(v, 0);
              if (index < strings.size()) text = strings[index];
              break;
            }
            default:
              break;
          }
          // Empty text is not stored; the collector fills gaps in the rectangle with nulls.
          if (text.empty() || row == 0) continue;
          // A full collector ends this sheet with success, and add_sheet_table reports the cut.
          if (!sheet.add(row, column, std::move(text))) break;
        }
        return {};
      });
  return out;
}

}  // namespace ts::extractor
