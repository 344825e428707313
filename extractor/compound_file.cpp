/*
 * Parses a compound file's header, allocation tables and directory once in open, rejecting any
 * structural fault with one message. It keeps the FAT, the mini FAT, the mini stream's chain and
 * the stream entries that are direct children of the root. ChainChecker validates every chain up
 * front, so later reads through gather follow chains that are known to end. find matches names
 * ignoring ASCII case, and read_stream and stream_view copy or slice a stream's bytes out of the
 * borrowed buffer.
 */
#include "extractor/compound_file.h"

#include <algorithm>
#include <cstring>

namespace ts::extractor {
namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;
constexpr std::size_t kMiniSectorSize = 64;
constexpr std::size_t kEntrySize = 128;

const char* const kBroken = "File XLS danneggiato: struttura interna non valida";

// Callers keep the offset plus the width inside b; no bounds check is made here.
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

// Decides whether chains of one allocation table end properly. Every index is walked at most
// once over all the chains asked about, so a directory whose entries all point into one long
// chain costs as much as the chain itself.
class ChainChecker {
 public:
  // Indices at or above the limit, such as sectors past the end of the file, are bad from the
  // start.
  ChainChecker(const std::vector<std::uint32_t>& table, std::size_t limit)
      : table_(table), state_(std::min(limit, table.size()), kUnknown) {}

  // Walks from start until it reaches end of chain or an index already decided, then marks the
  // whole path with the outcome; meeting an index still on the path is a loop. Example: with
  // 2→3→4→end, valid(3) marks 3 and 4 good, and valid(2) stops at 3 after one step.
  bool valid(std::uint32_t start) {
    path_.clear();
    std::uint32_t at = start;
    bool ok;
    for (;;) {
      if (at == kEndOfChain) {
        ok = true;
        break;
      }
      // Free and special marks are all above any index a file of 48 MiB can have.
      if (at >= state_.size() || state_[at] == kBad || state_[at] == kOnPath) {
        ok = false;
        break;
      }
      if (state_[at] == kGood) {
        ok = true;
        break;
      }
      state_[at] = kOnPath;
      path_.push_back(at);
      at = table_[at];
    }
    for (std::uint32_t p : path_) state_[p] = ok ? kGood : kBad;
    return ok;
  }

 private:
  enum State : std::uint8_t { kUnknown, kOnPath, kGood, kBad };
  const std::vector<std::uint32_t>& table_;
  std::vector<std::uint8_t> state_;
  std::vector<std::uint32_t> path_;
};

// The bytes of a checked chain, at most `size` of them.
template <typename Offset>
std::string gather(std::string_view source, const std::vector<std::uint32_t>& table,
                   std::uint32_t start, std::size_t unit, Offset offset, std::uint64_t size) {
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, source.size())));
  // Stops at end of chain, at an index outside the table, once size bytes are gathered, or at an
  // offset past the source; the last unit is cut to the bytes still wanted.
  for (std::uint32_t at = start; at != kEndOfChain && at < table.size() && out.size() < size;
       at = table[at]) {
    std::size_t from = offset(at);
    if (from >= source.size()) break;
    out.append(source.substr(
        from, static_cast<std::size_t>(std::min<std::uint64_t>(unit, size - out.size()))));
  }
  return out;
}

char16_t upper(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

bool same_name(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

}  // namespace

Result<CompoundFile> CompoundFile::open(std::string_view bytes) {
  if (bytes.size() < 512 || bytes.substr(0, 8) != kCompoundFileSignature)
    return fail("Il file non è una cartella di lavoro XLS");
  CompoundFile file(bytes);
  const std::uint16_t shift = u16(bytes, 30);
  // A sector shift of 9 or 12 gives 512- or 4096-byte sectors; the mini sector shift must be 6,
  // matching kMiniSectorSize.
  if ((shift != 9 && shift != 12) || u16(bytes, 32) != 6) return fail(kBroken);
  const bool version3 = u16(bytes, 26) == 3;
  const std::size_t sector_size = std::size_t{1} << shift;
  file.sector_size_ = sector_size;
  if (bytes.size() <= sector_size) return fail(kBroken);
  // Sectors that start inside the file; the last one may be cut short.
  const std::size_t sector_count = (bytes.size() - sector_size + sector_size - 1) / sector_size;
  // The header takes the first sector-sized slot, so sector n starts one slot later.
  auto sector_at = [&](std::size_t sector) { return (sector + 1) * sector_size; };
  auto append_entries = [&](std::uint32_t sector, std::vector<std::uint32_t>& out) {
    const std::size_t at = sector_at(sector);
    for (std::size_t k = 0; k < sector_size / 4 && at + 4 * k + 4 <= bytes.size(); ++k)
      out.push_back(u32(bytes, at + 4 * k));
  };

  // The FAT's own sectors: 109 in the header, the rest in the DIFAT chain.
  const std::uint32_t fat_sectors = u32(bytes, 44);
  // Rejects a count larger than the file could hold before anything is reserved for it.
  if (fat_sectors > sector_count) return fail(kBroken);
  std::vector<std::uint32_t> fat_list;
  fat_list.reserve(fat_sectors);
  for (std::size_t k = 0; k < 109 && fat_list.size() < fat_sectors; ++k)
    fat_list.push_back(u32(bytes, 76 + 4 * k));
  // seen stops a DIFAT chain that loops back on itself.
  std::vector<bool> seen(sector_count, false);
  // The last four bytes of each DIFAT sector name the next one.
  const std::size_t per_difat = sector_size / 4 - 1;
  for (std::uint32_t difat = u32(bytes, 68);
       fat_list.size() < fat_sectors && difat != kEndOfChain && difat != kFreeSector;) {
    if (difat >= sector_count || seen[difat]) return fail(kBroken);
    seen[difat] = true;
    const std::size_t at = sector_at(difat);
    if (at + sector_size > bytes.size()) return fail(kBroken);
    for (std::size_t k = 0; k < per_difat && fat_list.size() < fat_sectors; ++k)
      fat_list.push_back(u32(bytes, at + 4 * k));
    difat = u32(bytes, at + 4 * per_difat);
  }
  if (fat_list.size() < fat_sectors) return fail(kBroken);
  file.fat_.reserve(fat_list.size() * sector_size / 4);
  for (std::uint32_t sector : fat_list) {
    if (sector >= sector_count) return fail(kBroken);
    append_entries(sector, file.fat_);
  }
  ChainChecker fat_chains(file.fat_, sector_count);

  // The directory: 128-byte entries along its chain.
  const std::uint32_t dir_start = u32(bytes, 48);
  if (dir_start == kEndOfChain || !fat_chains.valid(dir_start)) return fail(kBroken);
  std::vector<std::size_t> entry_offsets;
  // This loop ends because the chain was just checked; entries cut off by the end of the file are
  // left out.
  for (std::uint32_t at = dir_start; at != kEndOfChain; at = file.fat_[at])
    for (std::size_t k = 0; k < sector_size / kEntrySize; ++k)
      if (sector_at(at) + (k + 1) * kEntrySize <= bytes.size())
        entry_offsets.push_back(sector_at(at) + k * kEntrySize);
  // The first entry must be the root storage, type 5.
  if (entry_offsets.empty() || bytes[entry_offsets[0] + 66] != 5) return fail(kBroken);

  const std::uint32_t minifat_start = u32(bytes, 60);
  if (minifat_start != kEndOfChain) {
    if (!fat_chains.valid(minifat_start)) return fail(kBroken);
    for (std::uint32_t at = minifat_start; at != kEndOfChain; at = file.fat_[at])
      append_entries(at, file.minifat_);
  }
  ChainChecker mini_chains(file.minifat_, file.minifat_.size());

  auto entry_size = [&](std::size_t at) -> std::uint64_t {
    // Version 4 adds the size's high 32 bits at offset 124.
    return version3 ? u32(bytes, at + 120)
                    : (std::uint64_t{u32(bytes, at + 124)} << 32 | u32(bytes, at + 120));
  };
  // Streams smaller than this cutoff live in the mini stream, whose start and size are the root
  // entry's.
  const std::uint32_t cutoff = u32(bytes, 56);
  file.mini_stream_size_ = entry_size(entry_offsets[0]);
  file.mini_stream_start_ =
      file.mini_stream_size_ ? u32(bytes, entry_offsets[0] + 116) : kEndOfChain;
  if (file.mini_stream_start_ != kEndOfChain && !fat_chains.valid(file.mini_stream_start_))
    return fail(kBroken);

  // Every stream's chain, wherever it sits in the tree, must hold.
  for (std::size_t at : entry_offsets) {
    if (bytes[at + 66] != 2) continue;
    const std::uint32_t start = u32(bytes, at + 116);
    const std::uint64_t size = entry_size(at);
    // An empty stream with no chain is allowed; any other start must lead to a good chain.
    if (size == 0 && (start == kEndOfChain || start == kFreeSector)) continue;
    const bool ok = size < cutoff ? mini_chains.valid(start) : fat_chains.valid(start);
    if (!ok) return fail(kBroken);
  }

  // The root storage's own streams: its child and that child's siblings, a tree walked once.
  std::vector<bool> visited(entry_offsets.size(), false);
  // Offset 76 is the root's child, and offsets 68 and 72 are each entry's siblings; visited keeps
  // a looping tree from being walked twice. Storages are skipped as entries but their siblings are
  // still followed, their children never.
  std::vector<std::uint32_t> pending{u32(bytes, entry_offsets[0] + 76)};
  while (!pending.empty()) {
    const std::uint32_t id = pending.back();
    pending.pop_back();
    if (id == kNoEntry || id >= entry_offsets.size() || visited[id]) continue;
    visited[id] = true;
    const std::size_t at = entry_offsets[id];
    pending.push_back(u32(bytes, at + 68));
    pending.push_back(u32(bytes, at + 72));
    if (bytes[at + 66] != 2) continue;
    Entry entry;
    // The stored name length counts bytes, terminator included, and is capped at the 64-byte
    // field.
    const std::size_t name_bytes = std::min<std::size_t>(u16(bytes, at + 64), 64);
    for (std::size_t k = 0; k + 2 <= name_bytes; k += 2) {
      const char16_t c = u16(bytes, at + k);
      if (c == 0) break;
      entry.name.push_back(c);
    }
    entry.start = u32(bytes, at + 116);
    entry.size = entry_size(at);
    // This uses the same cutoff rule as the chain check, so each stream is read through the table
    // it was checked against.
    entry.mini = entry.size < cutoff;
    file.root_streams_.push_back(std::move(entry));
  }
  return file;
}

const CompoundFile::Entry* CompoundFile::find(std::u16string_view name) const {
  for (const Entry& e : root_streams_)
    if (same_name(e.name, name)) return &e;
  return nullptr;
}

bool CompoundFile::has_stream(std::u16string_view name) const {
  return find(name) != nullptr;
}

std::uint64_t CompoundFile::stream_size(std::u16string_view name) const {
  const Entry* e = find(name);
  return e ? e->size : 0;
}

std::string CompoundFile::read_stream(std::u16string_view name) const {
  const Entry* e = find(name);
  if (!e || e->size == 0) return {};
  auto sector_at = [&](std::uint32_t s) { return (std::size_t{s} + 1) * sector_size_; };
  if (!e->mini) return gather(bytes_, fat_, e->start, sector_size_, sector_at, e->size);
  // The whole mini stream is gathered from the FAT first, and the entry's mini sectors are then
  // sliced from that copy.
  const std::string mini =
      gather(bytes_, fat_, mini_stream_start_, sector_size_, sector_at, mini_stream_size_);
  return gather(
      mini, minifat_, e->start, kMiniSectorSize,
      [](std::uint32_t s) { return std::size_t{s} * kMiniSectorSize; }, e->size);
}

std::string_view CompoundFile::stream_view(std::u16string_view name, std::string& storage) const {
  const Entry* e = find(name);
  if (!e || e->size == 0) return {};
  // Sectors follow each other when each FAT entry points to the next index. Example: 1500 bytes in
  // 512-byte sectors need 3 sectors, so fat_[s] must be s+1 and fat_[s+1] must be s+2; the view is
  // then cut at the file's end.
  if (!e->mini && e->start < fat_.size()) {
    const std::uint64_t sectors = (e->size + sector_size_ - 1) / sector_size_;
    std::uint32_t at = e->start;
    std::uint64_t run = 1;
    while (run < sectors && fat_[at] == at + 1 && at + 1 < fat_.size()) {
      ++at;
      ++run;
    }
    const std::size_t from = (std::size_t{e->start} + 1) * sector_size_;
    if (run == sectors && from < bytes_.size())
      return bytes_.substr(
          from, static_cast<std::size_t>(std::min<std::uint64_t>(e->size, bytes_.size() - from)));
  }
  // The view points into storage, which the caller must keep alive and unchanged while using it.
  storage = read_stream(name);
  return storage;
}

}  // namespace ts::extractor
