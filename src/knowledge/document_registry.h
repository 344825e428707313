// The document registry: one DocumentRecord file per imported DOCX in registry-v1. A load first
// puts back the backups of interrupted updates, then reads every record, then removes the backups
// left beside records it read. One bad file makes every load fail until it is repaired. Every
// operation answers what a whole load would answer at that moment; the process keeps the answer of
// its last load and reads the directory again only when the kernel reports a change to a record or
// a backup (by whoever made it), so an import of an unchanged document costs the same however many
// documents are registered.
// Called by the DOCX import (register_document), the bindings and the listing and recovery.
#pragma once

#include "base/result.h"
#include "knowledge/records.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ts::knowledge {

// The records sorted by documentId (byte order). The caller holds the registry lock. A missing
// registry directory is an empty registry; any other failure to read it is a failure.
Result<std::vector<DocumentRecord>> load_document_registry(const std::filesystem::path& cache_root);

// Registers (or updates, or finds unchanged) the record of (source id, original path). Takes the
// registry lock itself.
Result<DocumentRecord> register_document(const std::filesystem::path& cache_root,
                                         const std::string& source_id,
                                         const std::string& original_path,
                                         const std::string& cached_text_path,
                                         const std::string& original_sha256);

// The records of one source in documentId order; takes the lock for the load only.
Result<std::vector<DocumentRecord>> list_source_documents(const std::filesystem::path& cache_root,
                                                          const std::string& source_id);

const DocumentRecord* find_document_record(const std::vector<DocumentRecord>& records,
                                           const std::string& source_id,
                                           const std::string& original_path);

// Removes the temporaries that killed writes left in registry-v1 and source-folders-v1, once they
// are old enough (platform/leftovers.h). The caller holds the registry lock, which every writer of
// those directories holds too.
void sweep_registry_leftovers(const std::filesystem::path& cache_root);

// The record write protocol; the caller holds the lock. `update` when a record of this documentId
// exists.
Status write_document_record(const std::filesystem::path& cache_root, const DocumentRecord& record,
                             bool update);

}  // namespace ts::knowledge
