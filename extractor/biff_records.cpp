#include "extractor/biff_records.h"

#include <cstring>
#include <map>

#include "extractor/cell_value.h"
#include "extractor/text_encoding.h"

namespace ts::extractor {
namespace {

constexpr std::uint16_t kFormula = 0x0006;
constexpr std::uint16_t kDateMode = 0x0022;
constexpr std::uint16_t kBoundSheet = 0x0085;
constexpr std::uint16_t kXf = 0x00E0;
constexpr std::uint16_t kBoolErr = 0x0205;
constexpr std::uint16_t kString = 0x0207;
constexpr std::uint16_t kFormat = 0x041E;
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kNumber = 0x0203;
constexpr std::uint16_t kRk = 0x027E;
constexpr std::uint16_t kMulRk = 0x00BD;


std::uint16_t u16(std::string_view b, std::size_t at) {
  std::uint16_t v = 0;
  if (at + 2 <= b.size()) std::memcpy(&v, b.data() + at, 2);
  return v;
}
std::uint32_t u32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
  return v;
}

// XLUnicodeString: character count, flags, then 8-bit or 16-bit characters.
std::string unicode_string(std::string_view data, std::size_t at) {
  std::uint16_t count = u16(data, at);
  if (at + 3 > data.size()) return {};
  bool wide = data[at + 2] & 1;
  std::string_view chars = data.substr(at + 3);
  if (wide) return utf16_to_utf8(chars.substr(0, std::min<std::size_t>(count * 2u, chars.size() / 2 * 2)), true);
  return cp1252_to_utf8(chars.substr(0, std::min<std::size_t>(count, chars.size())));
}


struct Record {
  std::uint16_t type;
  std::string_view data;
};

class RecordReader {
 public:
  RecordReader(std::string_view stream, std::size_t at) : stream_(stream), at_(at) {}
  bool next(Record& r) {
    if (at_ + 4 > stream_.size()) return false;
    r.type = u16(stream_, at_);
    std::uint16_t size = u16(stream_, at_ + 2);
    at_ += 4;
    if (at_ + size > stream_.size()) return false;
    r.data = stream_.substr(at_, size);
    at_ += size;
    return true;
  }

 private:
  std::string_view stream_;
  std::size_t at_;
};

}  // namespace

std::vector<std::vector<BiffCell>> read_biff_extra_cells(std::string_view stream) {
  bool date1904 = false;
  std::map<std::uint16_t, NumberFormat> formats;
  std::vector<NumberFormat> xfs;
  std::vector<std::uint32_t> sheet_offsets;
  {
    RecordReader reader(stream, 0);
    Record r;
    while (reader.next(r)) {
      if (r.type == kEof) break;
      if (r.type == kDateMode) date1904 = u16(r.data, 0) == 1;
      if (r.type == kFormat) formats[u16(r.data, 0)] = classify_format_code(unicode_string(r.data, 2));
      if (r.type == kXf) {
        std::uint16_t id = u16(r.data, 2);
        auto custom = formats.find(id);
        xfs.push_back(custom != formats.end() ? custom->second : builtin_number_format(id));
      }
      // Worksheets only (type 0 in the high byte of the options).
      if (r.type == kBoundSheet && r.data.size() >= 6 && static_cast<std::uint8_t>(r.data[5]) == 0)
        sheet_offsets.push_back(u32(r.data, 0));
    }
  }
  std::vector<std::vector<BiffCell>> sheets;
  for (std::uint32_t offset : sheet_offsets) {
    std::vector<BiffCell> cells;
    RecordReader reader(stream, offset);
    Record r;
    bool pending_string = false;
    std::uint32_t pending_row = 0, pending_col = 0;
    // The first record is the sheet's BOF; the sheet ends at its EOF.
    bool first = true;
    while (reader.next(r)) {
      if (!first && r.type == kEof) break;
      first = false;
      if (r.type == kString && pending_string) {
        cells.push_back({pending_row, pending_col, unicode_string(r.data, 0)});
        pending_string = false;
        continue;
      }
      pending_string = false;
      auto format_of = [&](std::uint16_t xf) { return xf < xfs.size() ? xfs[xf] : NumberFormat{}; };
      if (r.type == kNumber && r.data.size() >= 14) {
        double number;
        std::memcpy(&number, r.data.data() + 6, 8);
        cells.push_back({u16(r.data, 0) + 1u, u16(r.data, 2) + 1u,
                         format_value(number, format_of(u16(r.data, 4)), date1904)});
        continue;
      }
      if (r.type == kRk && r.data.size() >= 10) {
        cells.push_back({u16(r.data, 0) + 1u, u16(r.data, 2) + 1u,
                         format_value(rk_number(u32(r.data, 6)), format_of(u16(r.data, 4)),
                                      date1904)});
        continue;
      }
      if (r.type == kMulRk && r.data.size() >= 6) {
        std::uint32_t row = u16(r.data, 0) + 1u, col = u16(r.data, 2) + 1u;
        for (std::size_t at = 4; at + 6 <= r.data.size() - 2; at += 6, ++col)
          cells.push_back({row, col,
                           format_value(rk_number(u32(r.data, at + 2)), format_of(u16(r.data, at)),
                                        date1904)});
        continue;
      }
      if (r.type != kFormula && r.type != kBoolErr) continue;
      if (r.data.size() < 8) continue;
      std::uint32_t row = u16(r.data, 0) + 1u, col = u16(r.data, 2) + 1u;
      std::uint16_t xf = u16(r.data, 4);
      if (r.type == kBoolErr) {
        std::uint8_t value = static_cast<std::uint8_t>(r.data[6]);
        bool is_error = r.data[7] != 0;
        cells.push_back({row, col, is_error ? spreadsheet_error_text(value) : (value ? "TRUE" : "FALSE")});
        continue;
      }
      if (r.data.size() < 14) continue;
      if (u16(r.data, 12) == 0xFFFF) {
        std::uint8_t kind = static_cast<std::uint8_t>(r.data[6]);
        std::uint8_t value = static_cast<std::uint8_t>(r.data[8]);
        if (kind == 0) {
          pending_string = true;  // the text follows in a STRING record
          pending_row = row;
          pending_col = col;
        } else if (kind == 1) {
          cells.push_back({row, col, value ? "TRUE" : "FALSE"});
        } else if (kind == 2) {
          cells.push_back({row, col, spreadsheet_error_text(value)});
        }
        continue;
      }
      double number;
      std::memcpy(&number, r.data.data() + 6, 8);
      cells.push_back({row, col, format_value(number, format_of(xf), date1904)});
    }
    sheets.push_back(std::move(cells));
  }
  return sheets;
}

}  // namespace ts::extractor
