// Recovery of earlier structured results: for the documents that failed in the page's folder walk
// (by path, or because their directory could not be listed), the newest registered result whose
// original still has the registered digest and whose sidecar still loads.
#pragma once

#include "base/json.h"
#include "base/result.h"
#include "structured/json_value.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace ts::structured {

inline constexpr std::size_t kMaxFailedItems = 5000;
inline constexpr std::uint64_t kMaxOriginalBytes = 50'331'648;

struct RecoveredStructuredItem {
  std::string path;
  std::string original_sha256;
  Value result;
};

// `path` is absolute and normal (no "." or ".." component), differs from `folder` and has the
// folder's components as a prefix.
bool is_strictly_inside_folder(std::string_view folder, std::string_view path);

// Backslashes become "/", ASCII letters lower case: the form in which failed paths and registered
// originals are matched.
std::string normalize_path_key(std::string_view path);

// The failed directories, ready for `is_under_failed_directory`.
class FailedDirectories {
 public:
  explicit FailedDirectories(const std::vector<std::string>& directories);
  // True when some failed directory, without its trailing "/" and followed by "/", is a proper
  // prefix of the path's key.
  bool contains(std::string_view path) const;

 private:
  std::unordered_set<std::string> prefixes_;
};

// The digest of a regular file of at most 48 MiB, read in 64 KiB pieces; nothing for anything else.
std::optional<std::string> file_sha256(const std::filesystem::path& path);

// The recovery command's reply: [{path, originalSha256, result, cacheHit: true}].
OrderedJson recovered_structured_json(std::vector<RecoveredStructuredItem> items);

Result<std::vector<RecoveredStructuredItem>> recover_structured_from_registry(
    const std::filesystem::path& cache_dir, const std::string& source_id,
    const std::string& folder_path, const std::vector<std::string>& failed_paths,
    const std::vector<std::string>& failed_directories);

}  // namespace ts::structured
