/*
 * Decides by the extension of a file name which documents the structured commands handle,
 * comparing in ASCII lower case.
 */
#include "structured/extensions.h"

#include "base/text.h"
#include "platform/paths.h"

#include <algorithm>
#include <array>

namespace ts::structured {

bool is_extractable_extension(std::string_view path) {
  static constexpr std::array<std::string_view, 9> kTypes = {"pdf",  "csv",  "tsv",  "xls", "ods",
                                                             "xlsx", "xlsm", "xlsb", "docx"};
  // Lowering first lets the extension of "Report.XLSX" match the entry "xlsx".
  const std::string lower = ascii_lower(platform::path_extension(path));
  return std::find(kTypes.begin(), kTypes.end(), lower) != kTypes.end();
}

bool is_pdf_extension(std::string_view extension) {
  return iequals_ascii(extension, "pdf");
}

}  // namespace ts::structured
