// A tiny ZIP writer for test fixtures: stored or DEFLATE members, with knobs to produce the faults
// a reader must catch (a wrong CRC, a lying declared size, an unsupported method, an encrypted
// flag, ZIP64 records, a member that names another one's data).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ts::testing {

struct ZipMemberSpec {
  std::string name;
  std::string data;
  std::uint16_t method = 8;         // 0 stored, 8 DEFLATE; others are written as stored bytes
  std::int64_t declared_size = -1;  // -1: the true size
  std::int64_t crc = -1;            // -1: the true CRC-32
  bool encrypted = false;
  bool utf8_name = false;  // sets the UTF-8 name flag
  // When set, the index of an earlier member: this one has no local header or data of its own,
  // and its central entry points at that member's (its own `data` is ignored).
  int alias_of = -1;
};

inline void put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
}
inline void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}
inline void put64(std::string& s, std::uint64_t v) {
  put32(s, static_cast<std::uint32_t>(v));
  put32(s, static_cast<std::uint32_t>(v >> 32));
}

inline std::string deflate_raw(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// `zip64` writes ZIP64 end records and puts every size and offset in ZIP64 extra fields.
inline std::string make_zip(const std::vector<ZipMemberSpec>& members, bool zip64 = false) {
  std::string out, central;
  std::vector<std::uint64_t> offsets;
  std::vector<std::string> packed_of;  // an alias takes its member's without deflating again
  std::vector<std::uint32_t> crc_of;
  for (const auto& given : members) {
    const bool alias = given.alias_of >= 0;
    const auto target = static_cast<std::size_t>(given.alias_of);
    const ZipMemberSpec& m = alias ? members[target] : given;
    packed_of.push_back(alias ? packed_of[target] : m.method == 8 ? deflate_raw(m.data) : m.data);
    const std::string& packed = packed_of.back();
    crc_of.push_back(alias        ? crc_of[target]
                     : m.crc >= 0 ? static_cast<std::uint32_t>(m.crc)
                                  : static_cast<std::uint32_t>(
                                        ::crc32(0, reinterpret_cast<const Bytef*>(m.data.data()),
                                                static_cast<uInt>(m.data.size()))));
    const std::uint32_t crc = crc_of.back();
    const std::uint64_t size =
        m.declared_size >= 0 ? static_cast<std::uint64_t>(m.declared_size) : m.data.size();
    const std::uint64_t offset = alias ? offsets[target] : out.size();
    offsets.push_back(offset);
    const std::uint16_t flags =
        static_cast<std::uint16_t>((m.encrypted ? 1 : 0) | (m.utf8_name ? 0x0800 : 0));
    std::string extra;
    if (zip64) {
      put16(extra, 1);
      put16(extra, 24);
      put64(extra, size);
      put64(extra, packed.size());
      put64(extra, offset);
    }
    if (!alias) {
      put32(out, 0x04034b50);
      put16(out, zip64 ? 45 : 20);
      put16(out, flags);
      put16(out, m.method);
      put32(out, 0);
      put32(out, crc);
      put32(out, zip64 ? 0xffffffff : static_cast<std::uint32_t>(packed.size()));
      put32(out, zip64 ? 0xffffffff : static_cast<std::uint32_t>(size));
      put16(out, static_cast<std::uint32_t>(m.name.size()));
      put16(out, 0);
      out += m.name;
      out += packed;
    }

    put32(central, 0x02014b50);
    put16(central, zip64 ? 45 : 20);
    put16(central, zip64 ? 45 : 20);
    put16(central, flags);
    put16(central, m.method);
    put32(central, 0);
    put32(central, crc);
    put32(central, zip64 ? 0xffffffff : static_cast<std::uint32_t>(packed.size()));
    put32(central, zip64 ? 0xffffffff : static_cast<std::uint32_t>(size));
    put16(central, static_cast<std::uint32_t>(given.name.size()));
    put16(central, static_cast<std::uint32_t>(extra.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, zip64 ? 0xffffffff : static_cast<std::uint32_t>(offset));
    central += given.name;
    central += extra;
  }
  const std::uint64_t cd_offset = out.size();
  out += central;
  if (zip64) {
    const std::uint64_t z64 = out.size();
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, members.size());
    put64(out, members.size());
    put64(out, central.size());
    put64(out, cd_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, z64);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, zip64 ? 0xffff : static_cast<std::uint32_t>(members.size()));
  put16(out, zip64 ? 0xffff : static_cast<std::uint32_t>(members.size()));
  put32(out, zip64 ? 0xffffffff : static_cast<std::uint32_t>(central.size()));
  put32(out, zip64 ? 0xffffffff : static_cast<std::uint32_t>(cd_offset));
  put16(out, 0);
  return out;
}

}  // namespace ts::testing
