#include "base/zip.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace ts {

namespace {

constexpr std::uint32_t kEndOfCentralDirectory = 0x06054b50;
constexpr std::uint32_t kZip64EndOfCentralDirectory = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;

std::uint16_t le16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(u[0] | (u[1] << 8));
}
std::uint32_t le32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint32_t>(u[0]) | (static_cast<std::uint32_t>(u[1]) << 8) |
         (static_cast<std::uint32_t>(u[2]) << 16) | (static_cast<std::uint32_t>(u[3]) << 24);
}
std::uint64_t le64(const char* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

bool fits(std::string_view bytes, std::uint64_t offset, std::uint64_t length) {
  return offset <= bytes.size() && length <= bytes.size() - offset;
}

// Reads the ZIP64 extended information extra field (id 0x0001): only the values whose 32-bit
// field holds the 0xFFFFFFFF marker are present, in this order.
bool apply_zip64_extra(std::string_view extra, ZipEntry& e, bool need_uncompressed,
                       bool need_compressed, bool need_offset) {
  std::size_t i = 0;
  while (i + 4 <= extra.size()) {
    const std::uint16_t id = le16(extra.data() + i);
    const std::uint16_t size = le16(extra.data() + i + 2);
    if (i + 4 + size > extra.size()) return false;
    if (id == 0x0001) {
      const char* p = extra.data() + i + 4;
      std::size_t left = size;
      auto take = [&](std::uint64_t& out) {
        if (left < 8) return false;
        out = le64(p);
        p += 8;
        left -= 8;
        return true;
      };
      if (need_uncompressed && !take(e.uncompressed_size)) return false;
      if (need_compressed && !take(e.compressed_size)) return false;
      if (need_offset && !take(e.local_header_offset)) return false;
      return true;
    }
    i += 4 + size;
  }
  return !(need_uncompressed || need_compressed || need_offset);
}

// Whether every member's local header and data lie apart from every other member's. A writer never
// shares them; an archive that does lets a few kilobytes stand for many members (one inflating
// kernel read again under each name), so it is refused whole before anything is inflated. Entries
// whose local header cannot be read are left to `open_member`, which refuses them.
bool members_apart(std::string_view bytes, const std::vector<ZipEntry>& entries) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;  // local header to end of data
  spans.reserve(entries.size());
  for (const ZipEntry& e : entries) {
    const std::uint64_t at = e.local_header_offset;
    if (!fits(bytes, at, 30) || le32(bytes.data() + at) != kLocalHeader) continue;
    const std::uint64_t data_at =
        at + 30 + le16(bytes.data() + at + 26) + le16(bytes.data() + at + 28);
    const std::uint64_t end = std::min<std::uint64_t>(
        bytes.size(), data_at + std::min<std::uint64_t>(e.compressed_size, bytes.size()));
    spans.emplace_back(at, std::max(end, at + 30));
  }
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second) return false;
  return true;
}

// Inflates a whole member into `out` when its data gives exactly the `declared` bytes, in one
// call of a decoder several times faster than zlib's stream. Anything else (damaged data, more or
// fewer bytes than declared) answers false and is read again through zlib, which tells the faults
// apart with their own messages.
bool inflate_exactly(std::string_view data, char* out, std::size_t declared) {
  libdeflate_decompressor* decoder = libdeflate_alloc_decompressor();
  if (decoder == nullptr) return false;
  std::size_t produced = 0;
  const libdeflate_result rc = libdeflate_deflate_decompress_ex(decoder, data.data(), data.size(),
                                                                out, declared, nullptr, &produced);
  libdeflate_free_decompressor(decoder);
  return rc == LIBDEFLATE_SUCCESS && produced == declared;
}

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, std::string_view bytes) {
  return libdeflate_crc32(crc, bytes.data(), bytes.size());
}

Result<ZipArchive> ZipArchive::open(std::string_view bytes, ZipOpenLimits limits) {
  if (bytes.size() < 22) return fail("file troppo corto per un archivio ZIP");
  // The end record sits in the last 22 + 65535 bytes (its comment is at most 65535 bytes).
  const std::size_t lowest = bytes.size() > 22 + 65535 ? bytes.size() - 22 - 65535 : 0;
  std::size_t eocd = std::string_view::npos;
  for (std::size_t i = bytes.size() - 22 + 1; i-- > lowest;) {
    if (le32(bytes.data() + i) == kEndOfCentralDirectory &&
        i + 22 + le16(bytes.data() + i + 20) <= bytes.size()) {
      eocd = i;
      break;
    }
  }
  if (eocd == std::string_view::npos) return fail("fine della directory centrale non trovata");

  const char* e = bytes.data() + eocd;
  std::uint32_t disk = le16(e + 4), cd_disk = le16(e + 6);
  std::uint64_t disk_entries = le16(e + 8), total_entries = le16(e + 10);
  std::uint64_t cd_size = le32(e + 12), cd_offset = le32(e + 16);

  const bool zip64 = total_entries == 0xffff || disk_entries == 0xffff || cd_size == 0xffffffff ||
                     cd_offset == 0xffffffff;
  if (eocd >= 20 && le32(bytes.data() + eocd - 20) == kZip64Locator) {
    const char* loc = bytes.data() + eocd - 20;
    if (le32(loc + 16) > 1) return fail("archivi su più dischi non supportati");
    const std::uint64_t z64 = le64(loc + 8);
    if (!fits(bytes, z64, 56) || le32(bytes.data() + z64) != kZip64EndOfCentralDirectory)
      return fail("record ZIP64 di fine directory danneggiato");
    const char* r = bytes.data() + z64;
    disk = le32(r + 16);
    cd_disk = le32(r + 20);
    disk_entries = le64(r + 24);
    total_entries = le64(r + 32);
    cd_size = le64(r + 40);
    cd_offset = le64(r + 48);
  } else if (zip64) {
    return fail("record ZIP64 di fine directory mancante");
  }
  if (disk != 0 || cd_disk != 0 || disk_entries != total_entries)
    return fail("archivi su più dischi non supportati");
  if (total_entries > limits.max_entries) return fail("troppe voci nell'archivio");
  if (!fits(bytes, cd_offset, cd_size)) return fail("directory centrale fuori dal file");

  std::vector<ZipEntry> entries;
  entries.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(total_entries, cd_size / 46 + 1)));
  std::uint64_t pos = cd_offset;
  const std::uint64_t end = cd_offset + cd_size;
  for (std::uint64_t n = 0; n < total_entries; ++n) {
    if (pos + 46 > end || le32(bytes.data() + pos) != kCentralHeader)
      return fail("directory centrale danneggiata");
    const char* h = bytes.data() + pos;
    ZipEntry entry;
    entry.flags = le16(h + 8);
    entry.method = le16(h + 10);
    entry.crc32 = le32(h + 16);
    entry.compressed_size = le32(h + 20);
    entry.uncompressed_size = le32(h + 24);
    const std::uint16_t name_len = le16(h + 28), extra_len = le16(h + 30),
                        comment_len = le16(h + 32);
    const std::uint16_t start_disk = le16(h + 34);
    entry.local_header_offset = le32(h + 42);
    const std::uint64_t record = 46ull + name_len + extra_len + comment_len;
    if (pos + record > end) return fail("directory centrale danneggiata");
    entry.name.assign(h + 46, name_len);
    const bool need_u = entry.uncompressed_size == 0xffffffff;
    const bool need_c = entry.compressed_size == 0xffffffff;
    const bool need_o = entry.local_header_offset == 0xffffffff;
    if (!apply_zip64_extra(std::string_view(h + 46 + name_len, extra_len), entry, need_u, need_c,
                           need_o))
      return fail("campo ZIP64 della voce danneggiato");
    if (start_disk != 0 && start_disk != 0xffff)
      return fail("archivi su più dischi non supportati");
    entries.push_back(std::move(entry));
    pos += record;
  }
  if (!members_apart(bytes, entries))
    return fail("voci sovrapposte: più nomi dell'archivio condividono gli stessi dati");
  return ZipArchive(bytes, std::move(entries));
}

const ZipEntry* ZipArchive::find(std::string_view name) const {
  for (const auto& e : entries_)
    if (e.name == name) return &e;
  return nullptr;
}

Result<ZipMember> ZipArchive::open_member(std::string_view name) const {
  const ZipEntry* e = find(name);
  if (e == nullptr) return fail("voce non trovata: " + std::string(name));
  return open_member(*e);
}

Result<ZipMember> ZipArchive::open_member(const ZipEntry& entry) const {
  if (entry.flags & 0x0001) return fail("voce cifrata non supportata");
  if (entry.method != 0 && entry.method != 8)
    return fail("metodo di compressione non supportato: " + std::to_string(entry.method));
  const std::uint64_t at = entry.local_header_offset;
  if (!fits(bytes_, at, 30) || le32(bytes_.data() + at) != kLocalHeader)
    return fail("intestazione locale danneggiata");
  const std::uint64_t data_at =
      at + 30 + le16(bytes_.data() + at + 26) + le16(bytes_.data() + at + 28);
  if (!fits(bytes_, data_at, entry.compressed_size)) return fail("dati della voce fuori dal file");
  return ZipMember{&entry, bytes_.substr(data_at, entry.compressed_size)};
}

Result<std::string> ZipArchive::read(const ZipMember& member, std::uint64_t cap) const {
  const ZipEntry& entry = *member.entry;
  const std::uint64_t declared = entry.uncompressed_size;
  const char* const kSizeMismatch = "dimensione dichiarata della voce non corrispondente ai dati";
  // What the compressed bytes can give at most: themselves when stored, about 1032 times their
  // size when deflated.
  const std::uint64_t possible =
      entry.method == 0 ? member.data.size() : member.data.size() * 1032ull + 1024;
  // One buffer, sized once: the declared size and one byte to catch a member that gives more,
  // or the cap when the declared size reaches it (the caller refuses those bytes).
  const bool within_cap = declared < cap;
  if (within_cap && declared > possible) return fail(kSizeMismatch);
  const std::uint64_t room = within_cap ? declared + 1 : std::min(cap, possible);
  std::string out;
  out.resize(static_cast<std::size_t>(room));
  std::size_t produced = 0;
  bool ended = false;
  if (entry.method == 8 && within_cap &&
      inflate_exactly(member.data, out.data(), static_cast<std::size_t>(declared))) {
    produced = static_cast<std::size_t>(declared);
    ended = true;
  } else if (entry.method == 0) {
    produced = static_cast<std::size_t>(std::min<std::uint64_t>(member.data.size(), room));
    std::memcpy(out.data(), member.data.data(), produced);
    ended = produced == member.data.size();
  } else {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return fail("inizializzazione zlib fallita");
    const char* in = member.data.data();
    std::size_t in_left = member.data.size();
    while (produced < out.size()) {
      const auto in_chunk = static_cast<uInt>(std::min<std::size_t>(in_left, 1u << 30));
      const auto out_chunk =
          static_cast<uInt>(std::min<std::size_t>(out.size() - produced, 1u << 30));
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
      z.avail_in = in_chunk;
      z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
      z.avail_out = out_chunk;
      const int rc = inflate(&z, Z_NO_FLUSH);
      in += in_chunk - z.avail_in;
      in_left -= in_chunk - z.avail_in;
      produced += out_chunk - z.avail_out;
      if (rc == Z_STREAM_END) {
        ended = true;
        break;
      }
      if (rc == Z_BUF_ERROR && in_left == 0 && z.avail_out != 0) {
        inflateEnd(&z);
        return fail("dati compressi troncati");
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        std::string why = z.msg ? z.msg : "errore zlib " + std::to_string(rc);
        inflateEnd(&z);
        return fail("dati compressi danneggiati: " + why);
      }
    }
    // Full while the data goes on: the member gives more than it declared. Whether it would also
    // pass the cap is counted in a small scratch buffer, never kept.
    if (within_cap && !ended && produced == out.size()) {
      char scratch[1 << 16];
      std::uint64_t total = produced;
      while (total < cap) {
        const auto in_chunk = static_cast<uInt>(std::min<std::size_t>(in_left, 1u << 30));
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
        z.avail_in = in_chunk;
        z.next_out = reinterpret_cast<Bytef*>(scratch);
        z.avail_out = sizeof scratch;
        const int rc = inflate(&z, Z_NO_FLUSH);
        in += in_chunk - z.avail_in;
        in_left -= in_chunk - z.avail_in;
        total += sizeof scratch - z.avail_out;
        if (rc != Z_OK) break;  // the end, or damaged data: not past the cap either way
      }
      inflateEnd(&z);
      return fail(total >= cap ? kZipPastCap : kSizeMismatch);
    }
    inflateEnd(&z);
  }
  out.resize(produced);
  if (!within_cap && produced >= cap) return out;  // cap reached: the caller refuses the size
  if (entry.method == 0 && within_cap && member.data.size() >= cap) return fail(kZipPastCap);
  if (!ended || produced != declared) return fail(kSizeMismatch);
  if (crc32_update(0, out) != entry.crc32) return fail("CRC-32 della voce non corrispondente");
  return out;
}

}  // namespace ts
