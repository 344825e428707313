// DOCX import and verification of originals: the blocking halves of import_docx_for_knowledge and
// verify_knowledge_original_sha. A document is tested against the bound folder, opened without
// following links or blocking, required to be a regular file whose real path still lies inside the
// folder, read whole (at most 64 MiB), hashed, and then looked up in the text cache or extracted,
// stored and registered.
#pragma once

#include "base/json.h"
#include "base/result.h"

#include <filesystem>
#include <string>

namespace ts::knowledge {

struct DocxImportResult {
  std::string text;
  std::string cached_text_path;
  bool cache_hit = false;
  std::string document_id;
  std::string source_id;
  std::string original_path;
  std::string original_sha256;
};

OrderedJson docx_import_result_json(const DocxImportResult& result);

Result<DocxImportResult> import_docx_blocking(const std::filesystem::path& cache_root,
                                              const std::string& source_id,
                                              const std::string& path);
Result<DocxImportResult> import_docx_pipeline(const std::filesystem::path& cache_root,
                                              const std::string& source_id, const std::string& path,
                                              const std::string& bytes);
// The SHA-256 (lower case) of the document's bytes.
Result<std::string> verify_original_blocking(const std::filesystem::path& cache_root,
                                             const std::string& source_id, const std::string& path);

}  // namespace ts::knowledge
