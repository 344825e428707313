#include "extractor/compound_file.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace ts::extractor {
namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kMaxRegular = 0xFFFFFFFA;

const char* const kBroken = "File XLS danneggiato: struttura interna non valida";

std::uint32_t u32(std::string_view b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
std::uint16_t u16(std::string_view b, std::size_t at) {
  std::uint16_t v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

class CompoundFile {
 public:
  explicit CompoundFile(std::string_view b) : bytes_(b) {}

  // The stream found while checking, when one was asked for.
  std::u16string_view wanted;
  std::string stream;

  Status check() {
    if (bytes_.size() < 512 || bytes_.substr(0, 8) != kCompoundFileSignature)
      return fail("Il file non è una cartella di lavoro XLS");
    std::uint16_t shift = u16(bytes_, 30);
    if (shift != 9 && shift != 12) return fail(kBroken);
    sector_size_ = std::size_t{1} << shift;
    sector_count_ = (bytes_.size() - std::min(bytes_.size(), sector_size_)) / sector_size_ +
                    ((bytes_.size() % sector_size_) ? 1 : 0);
    if (Status s = load_fat(); !s) return s;
    std::uint32_t dir_start = u32(bytes_, 48);
    std::vector<std::uint32_t> dir_chain;
    if (Status s = follow(fat_, dir_start, sector_count_, dir_chain); !s) return s;
    std::uint32_t minifat_start = u32(bytes_, 60);
    std::vector<std::uint32_t> minifat_chain;
    if (minifat_start != kEndOfChain) {
      if (Status s = follow(fat_, minifat_start, sector_count_, minifat_chain); !s) return s;
    }
    std::vector<std::uint32_t> minifat;
    for (std::uint32_t sector : minifat_chain) append_sector_entries(sector, minifat);
    // Directory entries of 128 bytes: the root entry's chain is the mini stream; every stream
    // entry's chain is in the FAT or, when small, in the mini FAT.
    std::uint32_t cutoff = u32(bytes_, 56);
    std::size_t entries = dir_chain.size() * sector_size_ / 128;
    for (std::size_t i = 0; i < entries; ++i) {
      std::size_t sector = dir_chain[i * 128 / sector_size_];
      std::size_t at = sector_offset(sector) + (i * 128) % sector_size_;
      if (at + 128 > bytes_.size()) return fail(kBroken);
      std::uint8_t type = static_cast<std::uint8_t>(bytes_[at + 66]);
      std::uint32_t start = u32(bytes_, at + 116);
      std::uint32_t size = u32(bytes_, at + 120);
      std::vector<std::uint32_t> chain;
      bool big = type == 5 || (type == 2 && size >= cutoff);
      if (big) {
        if (Status s = follow(fat_, start, sector_count_, chain); !s) return s;
      } else if (type == 2 && size > 0) {
        if (Status s = follow(minifat, start, minifat.size(), chain); !s) return s;
      }
      if (type == 5) root_chain_ = chain;
      if (type == 2 && !wanted.empty() && entry_name(at) == wanted) {
        if (big) {
          stream = gather(bytes_, chain, sector_size_,
                          [&](std::uint32_t s) { return sector_offset(s); }, size);
        } else {
          std::string mini = gather(bytes_, root_chain_, sector_size_,
                                    [&](std::uint32_t s) { return sector_offset(s); },
                                    root_chain_.size() * sector_size_);
          stream = gather(mini, chain, 64, [](std::uint32_t s) { return std::size_t{s} * 64; },
                          size);
        }
      }
    }
    return {};
  }

 private:
  std::size_t sector_offset(std::size_t sector) const { return (sector + 1) * sector_size_; }

  void append_sector_entries(std::uint32_t sector, std::vector<std::uint32_t>& out) const {
    std::size_t at = sector_offset(sector);
    for (std::size_t k = 0; k < sector_size_ / 4 && at + 4 * k + 4 <= bytes_.size(); ++k)
      out.push_back(u32(bytes_, at + 4 * k));
  }

  Status load_fat() {
    std::uint32_t fat_sectors = u32(bytes_, 44);
    if (fat_sectors > sector_count_) return fail(kBroken);
    std::vector<std::uint32_t> fat_list;
    for (std::size_t k = 0; k < 109 && fat_list.size() < fat_sectors; ++k)
      fat_list.push_back(u32(bytes_, 76 + 4 * k));
    std::uint32_t difat = u32(bytes_, 68);
    std::vector<bool> seen(sector_count_, false);
    while (fat_list.size() < fat_sectors && difat != kEndOfChain && difat != kFreeSector) {
      if (difat >= sector_count_ || seen[difat]) return fail(kBroken);
      seen[difat] = true;
      std::size_t at = sector_offset(difat);
      std::size_t per = sector_size_ / 4 - 1;
      for (std::size_t k = 0; k < per && fat_list.size() < fat_sectors; ++k) {
        if (at + 4 * k + 4 > bytes_.size()) return fail(kBroken);
        fat_list.push_back(u32(bytes_, at + 4 * k));
      }
      if (at + 4 * per + 4 > bytes_.size()) return fail(kBroken);
      difat = u32(bytes_, at + 4 * per);
    }
    if (fat_list.size() < fat_sectors) return fail(kBroken);
    for (std::uint32_t sector : fat_list) {
      if (sector >= sector_count_) return fail(kBroken);
      append_sector_entries(sector, fat_);
    }
    return {};
  }

  // Follows a chain to its end mark; a loop, a free or special entry, or an index out of range
  // is a broken file.
  static Status follow(const std::vector<std::uint32_t>& table, std::uint32_t start,
                       std::size_t limit, std::vector<std::uint32_t>& chain) {
    std::vector<bool> seen(std::min(limit, table.size()), false);
    std::uint32_t at = start;
    while (at != kEndOfChain) {
      if (at > kMaxRegular || at >= seen.size() || seen[at]) return fail(kBroken);
      seen[at] = true;
      chain.push_back(at);
      at = table[at];
    }
    return {};
  }

  std::u16string entry_name(std::size_t at) const {
    std::uint16_t name_bytes = u16(bytes_, at + 64);
    std::u16string name;
    for (std::size_t k = 0; k + 2 <= std::min<std::size_t>(name_bytes, 64); k += 2) {
      char16_t c = u16(bytes_, at + k);
      if (c == 0) break;
      name.push_back(c);
    }
    return name;
  }

  template <typename Offset>
  static std::string gather(std::string_view source, const std::vector<std::uint32_t>& chain,
                            std::size_t unit, Offset offset, std::size_t size) {
    std::string out;
    for (std::uint32_t s : chain) {
      if (out.size() >= size) break;
      std::size_t at = offset(s);
      if (at >= source.size()) break;
      out.append(source.substr(at, std::min(unit, size - out.size())));
    }
    return out;
  }

  std::vector<std::uint32_t> root_chain_;
  std::string_view bytes_;
  std::size_t sector_size_ = 512;
  std::size_t sector_count_ = 0;
  std::vector<std::uint32_t> fat_;
};

}  // namespace

Status check_compound_file(std::string_view bytes) { return CompoundFile(bytes).check(); }

Result<std::string> read_compound_stream(std::string_view bytes, std::u16string_view name) {
  CompoundFile file(bytes);
  file.wanted = name;
  if (Status s = file.check(); !s) return std::move(s).take_error();
  return std::move(file.stream);
}

}  // namespace ts::extractor
