// The ZIP reader on raw archives: every member opened and read through a small cap.
#include <cstdlib>

#include "base/zip.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto archive = ts::ZipArchive::open(ts::fuzz::as_text(data, size));
  if (!archive) return 0;
  std::size_t tried = 0;
  for (const ts::ZipEntry& entry : archive->entries()) {
    if (++tried > 64) break;
    auto member = archive->open_member(entry);
    if (!member) continue;
    constexpr std::uint64_t kCap = 1 << 20;
    auto bytes = archive->read(*member, kCap);
    // Whatever is returned below the cap was checked against the declared size.
    if (bytes && bytes->size() < kCap && bytes->size() != entry.uncompressed_size) std::abort();
    if (bytes && bytes->size() > kCap) std::abort();
  }
  return 0;
}
