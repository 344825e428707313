// Which documents are structured documents, by the extension of their file name (the path rules
// themselves are platform/paths.h).
#pragma once

#include <string_view>

namespace ts::structured {

// PDF, CSV, TSV, spreadsheets and DOCX (whose tables the page wants), in any ASCII case.
bool is_extractable_extension(std::string_view path);
bool is_pdf_extension(std::string_view extension);

}  // namespace ts::structured
