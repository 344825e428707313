#include "extractor/biff_records.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "base/result.h"
#include "extractor/cell_value.h"
#include "extractor/table_shape.h"
#include "extractor/text_encoding.h"

namespace ts::extractor {
namespace {

enum : std::uint16_t {
  kFormula = 0x0006,
  kEof = 0x000A,
  kDateMode = 0x0022,
  kFilePass = 0x002F,
  kContinue = 0x003C,
  kCodePage = 0x0042,
  kBoundSheet = 0x0085,
  kMulRk = 0x00BD,
  kRString = 0x00D6,
  kXf = 0x00E0,
  kSst = 0x00FC,
  kLabelSst = 0x00FD,
  kNumber = 0x0203,
  kLabel = 0x0204,
  kBoolErr = 0x0205,
  kString = 0x0207,
  kArray = 0x0221,
  kTable = 0x0236,
  kRk = 0x027E,
  kFormat = 0x041E,
  kShrFmla = 0x04BC,
  kBof = 0x0809,
};

enum : std::uint16_t { kGlobals = 0x0005, kWorksheet = 0x0010 };

const char* const kUnreadable = "File XLS danneggiato o non leggibile";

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
double f64(std::string_view b, std::size_t at) {
  double v = 0;
  if (at + 8 <= b.size()) std::memcpy(&v, b.data() + at, 8);
  return v;
}

// Characters stored in 8 bits by BIFF8 are the low bytes of UTF-16 code units: Latin-1.
void append_latin1(std::string& out, std::string_view bytes) {
  for (unsigned char c : bytes) {
    if (c == 0) continue;
    if (c < 0x80)
      out.push_back(static_cast<char>(c));
    else
      append_utf8(out, c);
  }
}

// iconv's own word for "no converter".
// NOLINTNEXTLINE(performance-no-int-to-ptr): the library defines the value so
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// The 8-bit texts of BIFF5 are in the workbook's code page.
class CodePage {
 public:
  CodePage() = default;
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;
  ~CodePage() {
    if (converter_ != kNoConverter) iconv_close(converter_);
  }

  void set(std::uint16_t code_page) {
    if (converter_ != kNoConverter) iconv_close(converter_);
    converter_ = kNoConverter;
    // Windows-1252 (and its ASCII subset) is the common case and needs no converter.
    if (code_page == 1252 || code_page == 367 || code_page == 1200 || code_page == 0) return;
    const std::string name = code_page == 10000 ? "MACINTOSH" : "CP" + std::to_string(code_page);
    converter_ = iconv_open("UTF-8", name.c_str());
  }

  std::string decode(std::string_view bytes) const {
    if (converter_ == kNoConverter) return cp1252_to_utf8(bytes);
    iconv(converter_, nullptr, nullptr, nullptr, nullptr);
    std::string out(bytes.size() * 4, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char* to = out.data();
    std::size_t out_left = out.size();
    while (in_left > 0) {
      if (iconv(converter_, &in, &in_left, &to, &out_left) != static_cast<std::size_t>(-1)) break;
      if (errno != EILSEQ && errno != EINVAL) break;
      // A byte the code page does not define: the replacement character, and on.
      if (out_left < 3) break;
      to = std::copy_n("\xEF\xBF\xBD", 3, to);
      out_left -= 3;
      ++in;
      --in_left;
    }
    out.resize(static_cast<std::size_t>(to - out.data()));
    return repair_utf8(out);
  }

 private:
  iconv_t converter_ = kNoConverter;
};

// The data of a record and of the CONTINUE records after it, read as one: at each boundary met
// inside a character array, BIFF8 repeats the option byte that says whether the characters go
// on in 8 or 16 bits.
class Cursor {
 public:
  Cursor(std::string_view data, const std::vector<std::size_t>* bounds = nullptr,
         std::size_t at = 0)
      : data_(data), bounds_(bounds), at_(at) {}

  std::size_t position() const { return at_; }
  bool skip(std::size_t n) {
    if (n > data_.size() - at_) return false;
    at_ += n;
    return true;
  }
  bool u8(std::uint8_t& v) {
    if (at_ >= data_.size()) return false;
    v = static_cast<std::uint8_t>(data_[at_++]);
    return true;
  }
  bool u16(std::uint16_t& v) {
    if (2 > data_.size() - at_) return false;
    v = extractor::u16(data_, at_);
    at_ += 2;
    return true;
  }
  bool u32(std::uint32_t& v) {
    if (4 > data_.size() - at_) return false;
    v = extractor::u32(data_, at_);
    at_ += 4;
    return true;
  }

  // `count` characters starting in 8 or 16 bits, appended as UTF-8.
  bool characters(std::size_t count, bool wide, std::string& out) {
    for (;;) {
      const std::size_t piece_end = next_bound();
      const std::size_t width = wide ? 2 : 1;
      const std::size_t take = std::min(count, (piece_end - at_) / width);
      const std::string_view bytes = data_.substr(at_, take * width);
      if (wide)
        out += utf16_to_utf8(bytes, true);
      else
        append_latin1(out, bytes);
      at_ += take * width;
      count -= take;
      if (count == 0) return true;
      // The rest follows the next boundary's option byte; characters past the data, or one
      // that straddles a boundary, make the string unreadable.
      if (at_ != piece_end || piece_end >= data_.size()) return false;
      std::uint8_t options;
      if (!u8(options)) return false;
      wide = options & 1;
    }
  }

 private:
  std::size_t next_bound() const {
    if (bounds_) {
      auto b = std::upper_bound(bounds_->begin(), bounds_->end(), at_);
      if (b != bounds_->end()) return *b;
    }
    return data_.size();
  }

  std::string_view data_;
  const std::vector<std::size_t>* bounds_;
  std::size_t at_;
};

// The character count of a text: 8 bits in the short form, else 16.
bool text_count(Cursor& c, bool short_count, std::size_t& count) {
  if (short_count) {
    std::uint8_t n;
    if (!c.u8(n)) return false;
    count = n;
    return true;
  }
  std::uint16_t n;
  if (!c.u16(n)) return false;
  count = n;
  return true;
}

// XLUnicodeString (16-bit count) or its short form (8-bit count), BIFF8.
bool unicode_string(Cursor& c, bool short_count, std::string& out) {
  std::size_t count;
  if (!text_count(c, short_count, count)) return false;
  std::uint8_t options;
  if (!c.u8(options)) return false;
  return c.characters(count, options & 1, out);
}

// The same texts in BIFF5: a count and 8-bit characters in the workbook's code page.
bool byte_string(Cursor& c, bool short_count, const CodePage& code_page, std::string& out,
                 std::string_view data) {
  std::size_t count;
  if (!text_count(c, short_count, count)) return false;
  const std::size_t at = c.position();
  if (!c.skip(count)) return false;
  out += code_page.decode(data.substr(at, count));
  return true;
}

// The shared string table: the SST record with its CONTINUE records, joined, and the positions
// where each CONTINUE began.
StringTable read_sst(std::string_view data, const std::vector<std::size_t>& bounds) {
  StringTable strings;
  Cursor c(data, &bounds, 8);  // after the total and unique counts
  std::string text;
  for (;;) {
    std::uint16_t count;
    std::uint8_t options;
    if (!c.u16(count) || !c.u8(options)) break;
    std::uint16_t runs = 0;
    std::uint32_t phonetic = 0;
    if ((options & 0x08) && !c.u16(runs)) break;
    if ((options & 0x04) && !c.u32(phonetic)) break;
    text.clear();
    if (!c.characters(count, options & 1, text)) break;
    if (!strings.add(text)) break;
    // Formatting runs and phonetic data follow the characters; a string cut there still counts.
    if (!c.skip(std::size_t{runs} * 4) || !c.skip(phonetic)) break;
  }
  return strings;
}

struct Globals {
  bool biff8 = true;
  bool date1904 = false;
  bool encrypted = false;
  std::vector<NumberFormat> xfs;
  StringTable strings;
  struct Sheet {
    std::string name;
    std::uint32_t offset;
  };
  std::vector<Sheet> sheets;  // worksheets only, in workbook order
  std::size_t end = 0;        // where the globals' records end
};

// Joins the data of the record just read and of the CONTINUE records after it.
std::string joined_with_continues(std::string_view stream, std::size_t& at, std::string_view first,
                                  std::vector<std::size_t>& bounds) {
  std::string data(first);
  BiffRecord next;
  for (std::size_t peek = at; next_biff_record(stream, peek, next) && next.type == kContinue;
       at = peek) {
    bounds.push_back(data.size());
    data.append(next.data);
  }
  return data;
}

Result<Globals> read_globals(std::string_view stream, CodePage& code_page) {
  Globals g;
  std::size_t at = 0;
  BiffRecord r;
  if (!next_biff_record(stream, at, r) || r.type != kBof || u16(r.data, 2) != kGlobals)
    return fail(kUnreadable);
  const std::uint16_t version = u16(r.data, 0);
  if (version != 0x0600 && version != 0x0500) return fail(kUnreadable);
  g.biff8 = version == 0x0600;
  std::map<std::uint16_t, NumberFormat> formats;
  std::vector<std::uint16_t> xf_formats;
  for (std::size_t before = at; next_biff_record(stream, at, r); before = at) {
    // A globals part without its EOF ends where the next part begins.
    if (r.type == kBof) {
      at = before;
      break;
    }
    if (r.type == kEof) break;
    Cursor c(r.data);
    switch (r.type) {
      case kFilePass:
        g.encrypted = true;
        return g;
      case kCodePage:
        code_page.set(u16(r.data, 0));
        break;
      case kDateMode:
        g.date1904 = u16(r.data, 0) == 1;
        break;
      case kFormat: {
        std::uint16_t id;
        std::string code;
        if (!c.u16(id)) break;
        if (g.biff8 ? unicode_string(c, false, code)
                    : byte_string(c, true, code_page, code, r.data))
          formats[id] = classify_format_code(code);
        break;
      }
      case kXf:
        xf_formats.push_back(u16(r.data, 2));
        break;
      case kBoundSheet: {
        // Worksheets only (type 0 in the byte after the visibility).
        if (r.data.size() < 8 || static_cast<std::uint8_t>(r.data[5]) != 0) break;
        Cursor name_at(r.data, nullptr, 6);
        std::string name;
        if (g.biff8 ? !unicode_string(name_at, true, name)
                    : !byte_string(name_at, true, code_page, name, r.data))
          break;
        g.sheets.push_back({std::move(name), u32(r.data, 0)});
        break;
      }
      case kSst:
        if (g.biff8) {
          std::vector<std::size_t> bounds;
          const std::string data = joined_with_continues(stream, at, r.data, bounds);
          g.strings = read_sst(data, bounds);
        }
        break;
      default:
        break;
    }
  }
  g.end = at;
  g.xfs.reserve(xf_formats.size());
  for (std::uint16_t id : xf_formats) {
    auto custom = formats.find(id);
    g.xfs.push_back(custom != formats.end() ? custom->second : builtin_number_format(id));
  }
  return g;
}

// The records of one worksheet, from its BOF to its EOF (or to `limit`) into `sheet`; records of
// substreams nested in it (embedded charts) are passed over. Returns where the reading stopped.
std::size_t read_sheet_cells(std::string_view stream, std::size_t at, std::size_t limit,
                             const Globals& g, const CodePage& code_page, SheetCollector& sheet,
                             const Budget& budget) {
  BiffRecord r;
  next_biff_record(stream, at, r);  // the sheet's BOF, checked by the caller
  auto format_of = [&](std::uint16_t xf) { return xf < g.xfs.size() ? g.xfs[xf] : NumberFormat{}; };
  auto number = [&](double v, std::uint16_t xf) {
    return format_value(v, format_of(xf), g.date1904);
  };
  int depth = 0;
  bool pending_string = false;
  std::uint32_t pending_row = 0, pending_column = 0;
  bool full = false;
  std::size_t records = 0;
  while (at < limit && next_biff_record(stream, at, r)) {
    if ((++records & 0xFFFF) == 0 && budget.expired()) break;
    if (r.type == kBof) {
      ++depth;
      continue;
    }
    if (r.type == kEof) {
      if (depth == 0) break;
      --depth;
      continue;
    }
    if (depth > 0 || full) continue;
    auto add = [&](std::uint32_t row, std::uint32_t column, std::string text) {
      if (!text.empty() && !sheet.add(row + 1, column + 1, std::move(text))) full = true;
    };
    if (pending_string) {
      if (r.type == kString) {
        pending_string = false;
        std::vector<std::size_t> bounds;
        std::string text;
        if (g.biff8) {
          const std::string data = joined_with_continues(stream, at, r.data, bounds);
          Cursor c(data, &bounds);
          unicode_string(c, false, text);
        } else {
          Cursor c(r.data);
          byte_string(c, false, code_page, text, r.data);
        }
        add(pending_row, pending_column, std::move(text));
        continue;
      }
      // Shared and array formulas may stand between a formula and its text.
      if (r.type != kShrFmla && r.type != kArray && r.type != kTable) pending_string = false;
    }
    const std::string_view d = r.data;
    switch (r.type) {
      case kLabelSst:
        if (d.size() >= 10 && u32(d, 6) < g.strings.size())
          add(u16(d, 0), u16(d, 2), std::string(g.strings[u32(d, 6)]));
        break;
      case kLabel:
      case kRString: {
        Cursor c(d, nullptr, 6);
        std::string text;
        if (g.biff8 ? unicode_string(c, false, text) : byte_string(c, false, code_page, text, d))
          add(u16(d, 0), u16(d, 2), std::move(text));
        break;
      }
      case kNumber:
        if (d.size() >= 14) add(u16(d, 0), u16(d, 2), number(f64(d, 6), u16(d, 4)));
        break;
      case kRk:
        if (d.size() >= 10) add(u16(d, 0), u16(d, 2), number(rk_number(u32(d, 6)), u16(d, 4)));
        break;
      case kMulRk: {
        if (d.size() < 6) break;
        std::uint32_t column = u16(d, 2);
        for (std::size_t p = 4; p + 6 <= d.size() - 2 && !full; p += 6, ++column)
          add(u16(d, 0), column, number(rk_number(u32(d, p + 2)), u16(d, p)));
        break;
      }
      case kBoolErr:
        if (d.size() >= 8) {
          const auto value = static_cast<std::uint8_t>(d[6]);
          add(u16(d, 0), u16(d, 2),
              d[7] ? spreadsheet_error_text(value) : std::string(value ? "TRUE" : "FALSE"));
        }
        break;
      case kFormula: {
        if (d.size() < 14) break;
        const std::uint32_t row = u16(d, 0), column = u16(d, 2);
        // A result that is not a number is marked by 0xFFFF in its last two bytes.
        if (u16(d, 12) != 0xFFFF) {
          add(row, column, number(f64(d, 6), u16(d, 4)));
          break;
        }
        const auto kind = static_cast<std::uint8_t>(d[6]);
        const auto value = static_cast<std::uint8_t>(d[8]);
        if (kind == 0) {
          pending_string = true;
          pending_row = row;
          pending_column = column;
        } else if (kind == 1) {
          add(row, column, value ? "TRUE" : "FALSE");
        } else if (kind == 2) {
          add(row, column, spreadsheet_error_text(value));
        }
        break;  // kind 3: the empty text
      }
      default:
        break;
    }
  }
  return at;
}

}  // namespace

bool next_biff_record(std::string_view stream, std::size_t& at, BiffRecord& record) {
  if (at > stream.size() || stream.size() - at < 4) return false;
  const std::uint16_t size = u16(stream, at + 2);
  if (stream.size() - at - 4 < size) return false;
  record.type = u16(stream, at);
  record.data = stream.substr(at + 4, size);
  at += 4 + size;
  return true;
}

void read_biff_workbook(std::string_view stream, Extraction& out, const Budget& budget) {
  CodePage code_page;
  Result<Globals> globals = read_globals(stream, code_page);
  if (!globals) {
    out.refusal = globals.error();
    return;
  }
  const Globals& g = *globals;
  if (g.encrypted) {
    out.refusal = "Cartella di lavoro protetta da password: non indicizzabile";
    return;
  }
  // Parts of the stream already read, by start: a sheet may neither start nor run inside one.
  std::map<std::size_t, std::size_t> read_parts{{0, g.end}};
  CellBudget cells;
  std::vector<std::uint32_t> starts;
  for (const Globals::Sheet& s : g.sheets) starts.push_back(s.offset);
  std::sort(starts.begin(), starts.end());
  std::size_t misplaced = 0;
  int position = 0;
  for (const Globals::Sheet& s : g.sheets) {
    ++position;
    if (budget.expired()) {
      out.issues.push_back(
          warning("time_budget", "Tempo di estrazione esaurito: fogli successivi non indicizzati"));
      break;
    }
    auto after = read_parts.upper_bound(s.offset);
    const bool inside = after != read_parts.begin() && std::prev(after)->second > s.offset;
    std::size_t at = s.offset;
    BiffRecord bof;
    if (inside || !next_biff_record(stream, at, bof) || bof.type != kBof ||
        u16(bof.data, 2) != kWorksheet) {
      ++misplaced;
      continue;
    }
    const std::size_t limit = after == read_parts.end() ? stream.size() : after->first;
    SheetCollector sheet(cells);
    // A cell record takes 14 bytes or more, and the sheet ends where the next one starts.
    auto next = std::upper_bound(starts.begin(), starts.end(), s.offset);
    sheet.reserve(
        ((next == starts.end() ? limit : std::min<std::size_t>(*next, limit)) - s.offset) / 14);
    const std::size_t end = read_sheet_cells(stream, s.offset, limit, g, code_page, sheet, budget);
    read_parts[s.offset] = end;
    const std::string name = s.name.empty() ? "Foglio" + std::to_string(position) : s.name;
    add_sheet_table(out, sheet, position, "xls_biff", name);
    if (budget.expired()) {
      out.issues.push_back(
          warning("time_budget", "Tempo di estrazione esaurito: parte finale non indicizzata"));
      break;
    }
  }
  if (misplaced > 0)
    out.issues.push_back(warning("sheet_unreadable", std::to_string(misplaced) +
                                                         (misplaced == 1 ? " foglio non leggibile"
                                                                         : " fogli non leggibili") +
                                                         ": posizione non valida nel file"));
}

}  // namespace ts::extractor
