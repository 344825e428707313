// ZipArchive: a reader of ZIP archives held in memory, for office documents (DOCX, XLSX, ODS).
// Reads the central directory (ZIP64 included), looks members up by their exact stored name,
// reports declared sizes before anything is decompressed, supports the stored and DEFLATE methods
// only (zlib, with a whole-buffer decoder for members that declare their size truly), refuses
// encrypted members, multi-disk archives and members whose headers or data overlap (one compressed
// kernel named many times), and checks each member's CRC-32 once its data has been read whole.
// Limits are the caller's: `read` inflates through a cap. Failure texts are Italian descriptions of
// the fault; callers put their own context in front.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ts {

struct ZipEntry {
  std::string name;  // as stored, byte for byte
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;  // as declared; the data may lie
  std::uint64_t local_header_offset = 0;
  bool is_directory() const { return !name.empty() && name.back() == '/'; }
};

// A member ready to be read: its compressed bytes located inside the archive.
struct ZipMember {
  const ZipEntry* entry = nullptr;
  std::string_view data;  // compressed (or stored) bytes
};

// The failure of a member that declares less than the cap but whose data reaches it.
inline constexpr const char* kZipPastCap = "dati decompressi oltre il limite";

struct ZipOpenLimits {
  std::uint64_t max_entries = 1u << 20;
};

class ZipArchive {
 public:
  // `bytes` must outlive the archive and every member read from it.
  static Result<ZipArchive> open(std::string_view bytes, ZipOpenLimits limits = {});

  const std::vector<ZipEntry>& entries() const { return entries_; }
  // The first entry whose stored name equals `name` byte for byte, or nullptr.
  const ZipEntry* find(std::string_view name) const;

  // Checks method, encryption and the local header; locates the member's data.
  Result<ZipMember> open_member(const ZipEntry& entry) const;
  Result<ZipMember> open_member(std::string_view name) const;

  // Decompresses the member into one buffer sized once from its declared size, when that is below
  // `cap`: data that goes past the declared size is refused (kZipPastCap when it would also reach
  // `cap`, counted without being kept), and complete data is checked against the declared size and
  // the CRC-32. When the declared size reaches `cap`, at most `cap` bytes are returned unchecked
  // and the caller refuses them (a caller that wants to detect "more than N" passes N + 1).
  Result<std::string> read(const ZipMember& member, std::uint64_t cap) const;

 private:
  ZipArchive(std::string_view bytes, std::vector<ZipEntry> entries)
      : bytes_(bytes), entries_(std::move(entries)) {}

  std::string_view bytes_;
  std::vector<ZipEntry> entries_;
};

// CRC-32 (ZIP polynomial) of `bytes`, continuing from `crc`.
std::uint32_t crc32_update(std::uint32_t crc, std::string_view bytes);

}  // namespace ts
