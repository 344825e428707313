// Reading a structured document for the extractor: inside its source's bound folder, opened without
// following links and without blocking, a regular file on the descriptor, still inside the folder
// once the descriptor's own path is resolved, and at most 48 MiB. The open file is the one read, so
// a document swapped for a link after the check cannot lead the read outside the folder.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace ts::structured {

inline constexpr std::uint64_t kMaxDocumentBytes = 50'331'648;

// For the extraction command: a document of 0 bytes passes the metadata step and fails as read.
Result<std::string> read_document_blocking(const std::filesystem::path& cache_dir,
                                           const std::string& source_id, const std::string& path);
// For the PDF page preview: the same reading with the preview's messages.
Result<std::string> read_pdf_blocking(const std::filesystem::path& cache_dir,
                                      const std::string& source_id, const std::string& path);

}  // namespace ts::structured
