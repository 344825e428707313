// The text cache: for every imported DOCX, the extracted text and a metadata record tying it to
// the exact bytes of the original, under cache_root/v1/<sha256(path)>/<sha256(entry key)>/
// {content.txt, metadata.json}. No lock and no index: every entry is validated when read, and an
// entry is put in place only by renaming a complete, synced staging directory (".tmp-<uuid>");
// a replaced entry is moved aside as ".corrupt-<uuid>" first. Writers mark their staging directory
// and quarantine as in use, so that the sweep of leftovers passes them over.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ts::knowledge {

struct SavedCacheMetadata {
  std::uint32_t schema_version = 1;
  std::string original_path;
  std::string original_format = "docx";
  std::uint64_t original_bytes = 0;
  std::string original_sha256;
  std::string content_sha256;
};

inline constexpr std::uint64_t kMetadataFileLimit = 16384;
inline constexpr std::uint64_t kContentFileLimit = 33554432;
inline constexpr std::uint64_t kOriginalFileLimit = 67108864;

struct CacheHit {
  std::string text;
  std::string content_path;  // the entry's content.txt
};

Result<std::string> serialize_cache_metadata(const SavedCacheMetadata& metadata);
Result<SavedCacheMetadata> parse_cache_metadata(std::string_view bytes);

// cache_root/v1/sha256(original path text).
std::filesystem::path cache_path_dir(const std::filesystem::path& cache_root,
                                     const std::string& original_path);

// A verified entry for exactly these original bytes, nothing (a miss), or a message.
Result<std::optional<CacheHit>> find_cached_text(const std::filesystem::path& cache_root,
                                                 const std::string& original_path,
                                                 std::uint64_t original_bytes,
                                                 const std::string& original_sha256);

// Stores the text; answers the entry's content.txt path.
Result<std::string> store_cached_text(const std::filesystem::path& cache_root,
                                      const std::string& original_path,
                                      std::uint64_t original_bytes,
                                      const std::string& original_sha256, const std::string& text);

// Fills `staging` and puts it in place of `entry`; answers the entry directory.
Result<std::filesystem::path> write_text_cache(const std::filesystem::path& staging,
                                               const std::filesystem::path& entry,
                                               const std::filesystem::path& path_dir,
                                               const std::string& text,
                                               const std::string& metadata_bytes);

// Removes what killed writes left in the path directories of cache_root/v1: staging directories
// (".tmp-") and quarantines (".corrupt-"), once they are old enough and held by no writer
// (platform/leftovers.h). Run by store_cached_text at its first write in a process, then hourly.
void sweep_text_cache_leftovers(const std::filesystem::path& cache_root);

// The strict read used by recovery: every path, directory, size, hash and field is checked.
Result<std::string> load_text_cache(const std::filesystem::path& cache_root,
                                    const std::string& original_path,
                                    const std::string& original_sha256,
                                    const std::string& cached_text_path);

// Nothing, or "File cache non disponibile: ..." / "File cache non sicuro o troppo grande".
Status check_cache_file(const std::filesystem::path& path, std::uint64_t limit);

}  // namespace ts::knowledge
