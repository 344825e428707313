// The two registry record types of the Knowledge store, their JSON files and the layout under
// `cache_root` ("knowledge-cache" in the local data directory):
//   registry-v1/.registry.lock                  the lock file (registry_lock.h)
//   registry-v1/doc-<uuid>.json                 one DocumentRecord per imported document
//   registry-v1/.tmp-<uuid>.part                a record write under way
//   registry-v1/.backup-<uuid>.bak              the previous record during an update
//   registry-v1/source-folders-v1/<sha256>.json the KnowledgeFolderBinding of one source id
// Files are written pretty (two-space indent, keys in declaration order, no trailing newline) and
// read strictly (base/json.h).
#pragma once

#include "base/json.h"
#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace ts::knowledge {

struct DocumentRecord {
  std::uint32_t schema_version = 1;
  std::string document_id;       // "doc-" + UUID v4
  std::string source_id;         // exactly as passed at registration
  std::string original_path;     // exactly as the page passed it at import
  std::string cached_text_path;  // the cache entry's content.txt
  std::string original_sha256;   // as passed (the import passes lower case)
  bool operator==(const DocumentRecord&) const = default;
};

struct KnowledgeFolderBinding {
  std::uint32_t schema_version = 1;
  std::string source_id;    // exactly as passed when binding
  std::string folder_path;  // canonical path of the bound folder
  bool operator==(const KnowledgeFolderBinding&) const = default;
};

inline constexpr std::uint64_t kRecordFileLimit = 65536;
inline constexpr std::uint64_t kBindingFileLimit = 8192;

std::filesystem::path registry_dir(const std::filesystem::path& cache_root);
std::filesystem::path binding_dir(const std::filesystem::path& cache_root);
// cache_root/registry-v1/source-folders-v1/<sha256 of the source id's bytes>.json. Pure.
std::filesystem::path binding_file_path(const std::filesystem::path& cache_root,
                                        const std::string& source_id);

OrderedJson document_record_json(const DocumentRecord& record);
OrderedJson folder_binding_json(const KnowledgeFolderBinding& binding);

Result<std::string> write_document_record_json(const DocumentRecord& record);
Result<std::string> write_folder_binding_json(const KnowledgeFolderBinding& binding);
Result<DocumentRecord> parse_document_record(std::string_view bytes);
Result<KnowledgeFolderBinding> parse_folder_binding(std::string_view bytes);

}  // namespace ts::knowledge
