// The structured registry: per Knowledge source, which original was extracted with which digest, so
// that a later folder walk that cannot extract a document again can get its earlier result back.
// One small file per registration, never rewritten; the 3 newest of a document are kept. The
// process keeps the names of a source directory's entries up to date from the changes the kernel
// reports, so a registration prunes its document's entries without listing the whole directory.
//
// Layout: cache_dir/structured-registry-v1/<sha256 of source id>/
//         <sha256 of path>-<20-digit nanoseconds>-<uuid>.json
#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ts::structured {

inline constexpr std::size_t kMaxRecordBytes = 8192;
inline constexpr std::size_t kMaxRegistryEntries = 30000;
inline constexpr std::size_t kEntriesKept = 3;

// One registry entry.
struct Record {
  std::uint8_t version = 1;
  std::string source_id;
  std::string original_path;
  std::string original_sha256;
  std::string filename;
};

// Compact JSON with the keys in declaration order.
Result<std::string> encode_record(const Record& record);
// One JSON object; every key required, none repeated, unknown keys ignored; version 0 to 255.
Result<Record> decode_record(std::string_view text);

std::filesystem::path structured_registry_dir(const std::filesystem::path& cache_dir,
                                              std::string_view source_id);
// Creates the directory with its parents, then requires a real directory (not a link).
Status ensure_structured_registry_dir(const std::filesystem::path& dir);

std::string path_sha256_hex(std::string_view path);
std::string entry_file_name(std::string_view path_hash, std::uint64_t nanoseconds,
                            std::string_view uuid);
// The first 64 bytes of the entry's file name, when it is valid UTF-8 that long with a character
// boundary there.
std::optional<std::string> entry_name_prefix(const std::filesystem::path& entry);

// Stable sort by final name component, greatest first, byte order.
void sort_entries_newest_first(std::vector<std::filesystem::path>& entries);

// Entries of one document (by its path hash), newest first.
Result<std::vector<std::filesystem::path>> list_document_entries(
    const std::filesystem::path& source_dir, std::string_view path_hash);

// Nanoseconds since 1970-01-01 UTC, or the clock's failure.
using RegistryClock = std::function<Result<std::uint64_t>()>;
Result<std::uint64_t> system_clock_nanoseconds();

// Records that `path` (inside the source's bound folder) was extracted with digest `sha256`; its
// side file must already stand. Then keeps only the 3 newest entries of the document, never the
// one just written among those deleted.
Status register_structured_entry(const std::filesystem::path& cache_dir,
                                 const std::string& source_id, const std::string& path,
                                 const std::string& sha256,
                                 const RegistryClock& clock = system_clock_nanoseconds);

// The same, for a caller that has just loaded or written the document's side file: the side file
// is not read a second time.
Status register_verified_structured_entry(const std::filesystem::path& cache_dir,
                                          const std::string& source_id, const std::string& path,
                                          const std::string& sha256,
                                          const RegistryClock& clock = system_clock_nanoseconds);

}  // namespace ts::structured
