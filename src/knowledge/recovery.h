// Listing and recovery of the registered DOCX documents of one bound folder: the bare records, or
// each record with its cached text (or why it cannot be loaded) and the state of its original.
// Blocking; called by the list and recover commands after their checks.
#pragma once

#include "base/json.h"
#include "base/result.h"
#include "knowledge/records.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ts::knowledge {

struct RecoveredDocument {
  DocumentRecord record;
  std::optional<std::string> text;
  std::optional<std::string> cache_error;
  std::string original_status;  // "present", "unavailable" or "missing"
};

OrderedJson recovered_document_json(const RecoveredDocument& document);
// The replies of the listing and the recovery commands: one object per document.
OrderedJson document_records_json(const std::vector<DocumentRecord>& records);
OrderedJson recovered_documents_json(const std::vector<RecoveredDocument>& documents);
// The same reply as JSON text, as its compact dump reads (bytes that are not UTF-8 replaced by
// U+FFFD), written straight from the documents: the texts of hundreds of documents are copied
// once instead of into a tree and out of it again.
std::string recovered_documents_text(const std::vector<RecoveredDocument>& documents);

Result<std::vector<DocumentRecord>> list_registered_docx(const std::filesystem::path& cache_root,
                                                         const std::string& source_id,
                                                         const std::string& folder_path);
Result<std::vector<DocumentRecord>> list_folder_documents(const std::filesystem::path& cache_root,
                                                          const std::string& source_id,
                                                          const std::string& folder_path);
Result<std::vector<RecoveredDocument>> collect_recovered_documents(
    const std::filesystem::path& cache_root, const std::string& source_id,
    const std::string& folder_path);

// "present", "unavailable" or "missing", from the own metadata of the path.
std::string original_status(const std::string& original_path);

}  // namespace ts::knowledge
