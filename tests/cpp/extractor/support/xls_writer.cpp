/*
 * Builds XLS test files in memory: BIFF8 records for the workbook globals and each worksheet,
 * packed into a version 3 compound file. make_xls first gathers the shared strings from kText
 * cells and writes the globals with every BOUNDSHEET offset set to 0. It then patches each offset
 * once that sheet's position in the stream is known. CompoundBuilder appends sector chains and
 * their FAT links as streams are added, and build places the directory, FAT and DIFAT sectors
 * after them, so every add_chain call must come before build.
 */
#include "xls_writer.h"

#include <cmath>
#include <cstring>
#include <map>

#include "office_writer.h"
#include "support/zip_writer.h"

namespace ts::extractor::testing {
namespace {

using ts::testing::put16;
using ts::testing::put32;

constexpr std::uint32_t kEnd = 0xFFFFFFFE;
constexpr std::uint32_t kFree = 0xFFFFFFFF;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr std::size_t kSector = 512;
// Upper bound on one record's data, used by shared_strings to decide where to split.
constexpr std::size_t kMaxRecordData = 8224;

// Decides the storage for a whole string. A single unit above 0xFF makes every unit two bytes;
// otherwise each is stored as its low byte.
bool needs_wide(const std::u16string& units) {
  for (char16_t u : units)
    if (u > 0xFF) return true;
  return false;
}

void put_units(std::string& out, const std::u16string& units, bool wide) {
  for (char16_t u : units) {
    if (wide)
      put16(out, u);
    else
      out.push_back(static_cast<char>(u));
  }
}

// Copies the double's in-memory bytes as they are.
void put_double(std::string& out, double v) {
  char bytes[8];
  std::memcpy(bytes, &v, 8);
  out.append(bytes, 8);
}

// XLUnicodeString, or its short form with an 8-bit count, in one record.
std::string unicode_string(const std::string& text, bool short_count) {
  const std::u16string units = utf16_units(text);
  const bool wide = needs_wide(units);
  std::string out;
  // The count is in UTF-16 units, not bytes. "Arial" gives count 5, option byte 0 and five single
  // bytes.
  if (short_count)
    out.push_back(static_cast<char>(units.size()));
  else
    put16(out, static_cast<std::uint32_t>(units.size()));
  out.push_back(wide ? 1 : 0);
  put_units(out, units, wide);
  return out;
}

// The shared string table as Excel writes it: a string's header never split, its characters
// split at a record boundary with the option byte repeated in the CONTINUE record.
std::string shared_strings(const std::vector<std::string>& strings, std::uint32_t references) {
  std::string out, data;
  // The first record gets the table's own type; flush switches the type so that every later record
  // is a continuation.
  std::uint16_t type = 0x00FC;
  auto flush = [&] {
    out += biff_record(type, data);
    data.clear();
    type = 0x003C;
  };
  // The table starts with the total number of kText cells, then the number of distinct strings.
  put32(data, references);
  put32(data, static_cast<std::uint32_t>(strings.size()));
  for (const std::string& s : strings) {
    const std::u16string units = utf16_units(s);
    const bool wide = needs_wide(units);
    // Three bytes are the count and the option byte. If they do not fit, the record is closed
    // first so a string's header never straddles two records.
    if (data.size() + 3 > kMaxRecordData) flush();
    put16(data, static_cast<std::uint32_t>(units.size()));
    data.push_back(wide ? 1 : 0);
    const std::size_t width = wide ? 2 : 1;
    for (std::size_t i = 0; i < units.size();) {
      // Room is measured in characters. With 8221 bytes used and wide text, (8224 - 8221) / 2 = 1
      // character fits.
      const std::size_t room = (kMaxRecordData - data.size()) / width;
      // A full record is closed, and the new one starts with the string's option byte before the
      // rest of its characters.
      if (room == 0) {
        flush();
        data.push_back(wide ? 1 : 0);
        continue;
      }
      const std::size_t take = std::min(room, units.size() - i);
      put_units(data, units.substr(i, take), wide);
      i += take;
    }
  }
  // The last record is always written, so an empty list still yields the header with zero counts.
  flush();
  return out;
}

// Row, column and XF index. Cell format 1 gives XF 16, the cell XF that make_xls builds on number
// format 164.
std::string cell_head(const XlsCell& c) {
  std::string out;
  put16(out, c.row);
  put16(out, c.column);
  put16(out, 15 + c.format);  // cell XFs 15 to 20, see the globals
  return out;
}

// A FONT record with fixed size, colour and weight; only the name varies.
std::string font(const std::string& name) {
  std::string f;
  put16(f, 200);     // height in twips
  put16(f, 0);       // attributes
  put16(f, 0x7FFF);  // automatic colour
  put16(f, 400);     // normal weight
  put16(f, 0);
  f.append(4, '\0');  // underline, family, character set, reserved
  return biff_record(0x0031, f + unicode_string(name, true));
}

std::string xf(std::uint16_t format, bool style) {
  std::string x;
  put16(x, 0);
  put16(x, format);
  put16(x, style ? 0xFFF5 : 0x0001);  // style XFs have no parent; cell XFs the normal style
  x.push_back(0x20);                  // bottom alignment
  x.push_back(0);
  x.push_back(0);
  x.push_back(style ? 0 : static_cast<char>(0xFC));  // cell XFs carry all their attributes
  put32(x, 0);
  put32(x, 0);
  put16(x, 0x20C0);
  return biff_record(0x00E0, x);
}

std::string cell_records(const XlsCell& c, const std::map<std::string, std::uint32_t>& sst) {
  std::string body = cell_head(c);
  std::string result;
  std::string tokens;
  switch (c.kind) {
    case XlsCell::kText:
      // at() throws for a text missing from the table; make_xls indexes every kText cell first, so
      // lookups succeed there.
      put32(body, sst.at(c.text));
      return biff_record(0x00FD, body);
    case XlsCell::kLabel:
      return biff_record(0x0204, body + unicode_string(c.text, false));
    case XlsCell::kNumber:
      put_double(body, c.number);
      return biff_record(0x0203, body);
    case XlsCell::kRk:
      // The value is truncated to an integer, shifted left two bits, and bit 1 is set to mark an
      // integer. 5 becomes (5 << 2) | 2 = 22.
      put32(body, (static_cast<std::uint32_t>(static_cast<std::int32_t>(c.number)) << 2) | 2);
      return biff_record(0x027E, body);
    case XlsCell::kBool:
    case XlsCell::kError:
      // One value byte, then a flag: 1 for an error code, 0 for a boolean.
      body.push_back(static_cast<char>(c.number));
      body.push_back(c.kind == XlsCell::kError ? 1 : 0);
      return biff_record(0x0205, body);
    case XlsCell::kFormulaNumber:
      put_double(result, c.number);
      tokens.push_back(0x1F);  // a number constant
      put_double(tokens, c.number);
      break;
    case XlsCell::kFormulaText: {
      // Type byte 0 and the two trailing 0xFF bytes mark a text result whose characters follow in
      // the STRING record written below.
      result = std::string("\0\0\0\0\0\0\xFF\xFF", 8);
      tokens.push_back(0x17);  // a text constant
      tokens += unicode_string(c.text, true);
      break;
    }
    case XlsCell::kFormulaBool:
    case XlsCell::kFormulaError:
      result = std::string(8, '\0');
      // Byte 0 tells a boolean (1) from an error (2), and byte 2 holds the value.
      result[0] = c.kind == XlsCell::kFormulaBool ? 1 : 2;
      result[2] = static_cast<char>(c.number);
      result[6] = result[7] = static_cast<char>(0xFF);
      if (c.kind == XlsCell::kFormulaBool) {
        tokens = {0x1D, static_cast<char>(c.number)};  // a boolean constant
      } else if (c.number == 0x07) {
        tokens = std::string("\x1E\x01\x00\x1E\x00\x00\x06", 7);  // =1/0
      } else {
        tokens = std::string("\x21\x0A\x00", 3);  // =NA(), whatever the cached error
      }
      break;
  }
  body += result;
  // The options, four zero bytes, then the length of the formula tokens that follow.
  put16(body, 0);  // options
  put32(body, 0);
  put16(body, static_cast<std::uint32_t>(tokens.size()));
  body += tokens;
  std::string out = biff_record(0x0006, body);
  // A text result's characters go in the STRING record directly after its FORMULA record.
  if (c.kind == XlsCell::kFormulaText) out += biff_record(0x0207, unicode_string(c.text, false));
  return out;
}

// One 128-byte directory slot. right links each stream to the next sibling, and child links the
// root to its first stream.
struct DirEntry {
  std::u16string name;
  std::uint8_t type = 0;  // 2 stream, 5 root
  std::uint32_t right = kNoStream;
  std::uint32_t child = kNoStream;
  std::uint32_t start = kEnd;
  std::uint64_t size = 0;
};

// Lays out sector chains, the directory, the FAT and the DIFAT of a version 3 file.
class CompoundBuilder {
 public:
  // Pads the data to whole sectors and links each sector to the next in the FAT, the last to kEnd.
  // A sector's number equals its FAT index because body_ holds sectors in order from sector 0.
  // 1000 bytes starting at s give fat[s] = s + 1 and fat[s + 1] = kEnd; empty data takes no
  // sectors and returns kEnd.
  std::uint32_t add_chain(const std::string& data) {
    const std::size_t n = (data.size() + kSector - 1) / kSector;
    if (n == 0) return kEnd;
    const auto start = static_cast<std::uint32_t>(fat_.size());
    body_.append(data);
    body_.append(n * kSector - data.size(), '\0');
    for (std::size_t i = 0; i < n; ++i)
      fat_.push_back(i + 1 < n ? start + static_cast<std::uint32_t>(i) + 1 : kEnd);
    return start;
  }

  std::string build(const std::vector<DirEntry>& entries) {
    std::string dir;
    for (const DirEntry& e : entries) dir += entry(e);
    while (dir.size() % kSector) dir += entry(DirEntry{});
    const std::uint32_t dir_start = add_chain(dir);
    const std::size_t base = fat_.size();
    std::size_t fat_count = 1, difat_count = 0;
    // The FAT must also cover its own sectors and the DIFAT's, so the counts are iterated until
    // they stop changing. The header lists 109 FAT sectors and each DIFAT sector 127 more. With
    // base 16390: 129 and 1, then 130 and 1, then stable.
    for (;;) {
      const std::size_t total = base + fat_count + difat_count;
      const std::size_t f = (total + 127) / 128;
      const std::size_t d = f > 109 ? (f - 109 + 126) / 127 : 0;
      if (f == fat_count && d == difat_count) break;
      fat_count = f;
      difat_count = d;
    }
    // The FAT's own sectors sit right after base, then the DIFAT sectors; each group gets its
    // marker value.
    for (std::size_t i = 0; i < fat_count; ++i) fat_.push_back(0xFFFFFFFD);
    for (std::size_t i = 0; i < difat_count; ++i) fat_.push_back(0xFFFFFFFC);
    // Unused slots in the last FAT sector are marked free.
    fat_.resize(fat_count * 128, kFree);

    std::string header = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(16, '\0');
    put16(header, 0x3E);
    put16(header, 3);
    put16(header, 0xFFFE);
    put16(header, 9);
    put16(header, 6);
    header.append(6, '\0');
    put32(header, 0);
    put32(header, static_cast<std::uint32_t>(fat_count));
    put32(header, dir_start);
    put32(header, 0);
    put32(header, 4096);
    put32(header, kEnd);
    put32(header, 0);
    // The first DIFAT sector is the one that follows the FAT sectors.
    put32(header, difat_count ? static_cast<std::uint32_t>(base + fat_count) : kEnd);
    put32(header, static_cast<std::uint32_t>(difat_count));
    for (std::size_t i = 0; i < 109; ++i)
      put32(header, i < fat_count ? static_cast<std::uint32_t>(base + i) : kFree);

    std::string out = header;
    // The header fills sector -1, so body sector 0 starts at byte 512 of the file.
    out.append(kSector - header.size(), '\0');
    out += body_;
    for (std::uint32_t v : fat_) put32(out, v);
    // Each DIFAT sector continues the FAT sector list where the header's 109 stop, then names the
    // next DIFAT sector or ends with kEnd.
    for (std::size_t d = 0; d < difat_count; ++d) {
      for (std::size_t k = 0; k < 127; ++k) {
        const std::size_t i = 109 + d * 127 + k;
        put32(out, i < fat_count ? static_cast<std::uint32_t>(base + i) : kFree);
      }
      put32(out, d + 1 < difat_count ? static_cast<std::uint32_t>(base + fat_count + d + 1) : kEnd);
    }
    return out;
  }

 private:
  static std::string entry(const DirEntry& e) {
    std::string out;
    for (char16_t c : e.name) put16(out, c);
    out.resize(64, '\0');
    // The name length is in bytes and includes the terminator: "Workbook" gives (8 + 1) * 2 = 18.
    // An empty slot gets 0.
    put16(out, e.name.empty() ? 0 : static_cast<std::uint32_t>((e.name.size() + 1) * 2));
    out.push_back(static_cast<char>(e.type));
    out.push_back(1);  // black
    put32(out, kNoStream);
    put32(out, e.right);
    put32(out, e.child);
    out.append(16 + 4 + 16, '\0');  // class id, state bits, times
    put32(out, e.type ? e.start : 0);
    put32(out, static_cast<std::uint32_t>(e.size));
    put32(out, static_cast<std::uint32_t>(e.size >> 32));
    return out;
  }

  // Every sector added so far, in sector order.
  std::string body_;
  std::vector<std::uint32_t> fat_;
};

}  // namespace

// A 16-bit type, a 16-bit data length, then the data itself.
std::string biff_record(std::uint16_t type, const std::string& data) {
  std::string out;
  put16(out, type);
  put16(out, static_cast<std::uint32_t>(data.size()));
  return out + data;
}

std::string biff_bof(std::uint16_t substream) {
  std::string b;
  put16(b, 0x0600);
  put16(b, substream);
  put16(b, 0x0DBB);
  put16(b, 0x07CC);
  put32(b, 0x000100C1);
  put32(b, 0x00000406);
  return biff_record(0x0809, b);
}

std::string biff_eof() {
  return biff_record(0x000A, "");
}

// make_xls writes offset 0 here and patches it later, at the record start plus 4.
std::string biff_boundsheet(const std::string& name, std::uint32_t offset) {
  std::string b;
  put32(b, offset);
  b.push_back(0);  // visible
  b.push_back(0);  // worksheet
  return biff_record(0x0085, b + unicode_string(name, true));
}

std::string biff_number(unsigned row, unsigned column, double value, unsigned xf) {
  std::string b;
  put16(b, row);
  put16(b, column);
  put16(b, xf);
  put_double(b, value);
  return biff_record(0x0203, b);
}

std::string biff_label_sst(unsigned row, unsigned column, std::uint32_t index) {
  std::string b;
  put16(b, row);
  put16(b, column);
  put16(b, 15);
  put32(b, index);
  return biff_record(0x00FD, b);
}

std::string make_xls(const std::vector<XlsSheet>& sheets, bool date1904) {
  std::vector<std::string> strings;
  std::map<std::string, std::uint32_t> index;
  std::uint32_t references = 0;
  // Every kText cell counts as a reference, but each text is stored once at its first position.
  // Cells "a", "b", "a" give 3 references, strings [a, b], and index a→0, b→1.
  for (const XlsSheet& s : sheets)
    for (const XlsCell& c : s.cells)
      if (c.kind == XlsCell::kText) {
        ++references;
        if (index.emplace(c.text, static_cast<std::uint32_t>(strings.size())).second)
          strings.push_back(c.text);
      }

  std::string globals = biff_bof(0x0005);
  std::string code_page;
  put16(code_page, 1200);
  globals += biff_record(0x0042, code_page);
  std::string mode;
  put16(mode, date1904 ? 1 : 0);
  globals += biff_record(0x0022, mode);
  for (int i = 0; i < 5; ++i) globals += font("Arial");
  auto format = [&](std::uint16_t id, const std::string& code) {
    std::string f;
    put16(f, id);
    globals += biff_record(0x041E, f + unicode_string(code, false));
  };
  format(164, "YYYY-MM-DD");
  format(165, "YYYY-MM-DD HH:MM:SS");
  format(166, "\"TRUE\";\"TRUE\";\"FALSE\"");
  // Fifteen style XFs, then the cell XFs 15 to 20 in the order of XlsCell's formats 0 to 5.
  for (int i = 0; i < 15; ++i) globals += xf(0, true);
  for (std::uint16_t f : {0, 164, 165, 10, 14, 166}) globals += xf(f, false);
  std::vector<std::size_t> boundsheet_at;
  for (const XlsSheet& s : sheets) {
    boundsheet_at.push_back(globals.size());
    globals += biff_boundsheet(s.name, 0);
  }
  globals += shared_strings(strings, references);
  globals += biff_eof();

  std::string stream = globals;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // The stream's size before the sheet is appended is the position of the sheet's BOF.
    const auto offset = static_cast<std::uint32_t>(stream.size());
    std::memcpy(stream.data() + boundsheet_at[i] + 4, &offset, 4);
    std::string sheet = biff_bof(0x0010);
    // The dimensions are one past the largest row and column used; a sheet with no cells gives 0
    // and 0.
    unsigned last_row = 0, last_column = 0;
    for (const XlsCell& c : sheets[i].cells) {
      last_row = std::max(last_row, c.row + 1);
      last_column = std::max(last_column, c.column + 1);
    }
    std::string dimensions;
    put32(dimensions, 0);
    put32(dimensions, last_row);
    put16(dimensions, 0);
    put16(dimensions, last_column);
    put16(dimensions, 0);
    sheet += biff_record(0x0200, dimensions);
    for (const XlsCell& c : sheets[i].cells) sheet += cell_records(c, index);
    sheet += biff_eof();
    stream += sheet;
  }
  return make_compound_file({{u"Workbook", stream}});
}

std::string make_compound_file(const std::vector<CompoundStream>& streams) {
  CompoundBuilder builder;
  // Entry 0 is the root, and its child is entry 1. Each stream i links right to entry i + 2, so
  // the streams form one chain of right siblings.
  std::vector<DirEntry> entries(1);
  entries[0].name = u"Root Entry";
  entries[0].type = 5;
  entries[0].child = streams.empty() ? kNoStream : 1;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    std::string data = streams[i].data;
    // A padded stream reads back with trailing zeros, so readers see 4096 bytes even for a short
    // stream.
    if (data.size() < 4096) data.resize(4096, '\0');
    DirEntry e;
    e.name = streams[i].name;
    e.type = 2;
    e.start = builder.add_chain(data);
    e.size = data.size();
    e.right = i + 1 < streams.size() ? static_cast<std::uint32_t>(i + 2) : kNoStream;
    entries.push_back(e);
  }
  return builder.build(entries);
}

std::string make_shared_chain_compound_file(std::size_t count, std::size_t chain_sectors) {
  CompoundBuilder builder;
  // Only one chain is written, filled with 'x'. Every entry, named S0, S1 and so on, starts at it
  // and claims its full length.
  const std::uint32_t start = builder.add_chain(std::string(chain_sectors * kSector, 'x'));
  std::vector<DirEntry> entries(1);
  entries[0].name = u"Root Entry";
  entries[0].type = 5;
  entries[0].child = 1;
  for (std::size_t i = 0; i < count; ++i) {
    DirEntry e;
    const std::string name = "S" + std::to_string(i);
    e.name.assign(name.begin(), name.end());
    e.type = 2;
    e.start = start;
    e.size = chain_sectors * kSector;
    e.right = i + 1 < count ? static_cast<std::uint32_t>(i + 2) : kNoStream;
    entries.push_back(e);
  }
  return builder.build(entries);
}

}  // namespace ts::extractor::testing
