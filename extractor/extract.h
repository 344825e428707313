// The reader for one document, chosen by its file name's extension and confirmed by its first
// bytes (a workbook saved under the wrong extension is still read by what it is).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "extractor/limits.h"
#include "extractor/model.h"

namespace ts::extractor {

// Lower-case extension of the final name component, without the dot; empty when there is none.
std::string extension_of(std::string_view filename);

Extraction extract_document(std::string_view filename, std::string_view bytes,
                            const std::filesystem::path& ocr_root, const Budget& budget);

}  // namespace ts::extractor
