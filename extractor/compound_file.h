// A structural check of a compound file (the container of XLS workbooks): header, sector
// allocation table and every stream's sector chain must stay in bounds and never loop.
#pragma once

#include <string_view>

#include "base/result.h"

namespace ts::extractor {

inline constexpr std::string_view kCompoundFileSignature{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};

Status check_compound_file(std::string_view bytes);

// The bytes of the named stream of the root storage (such as "Workbook"), after the checks above;
// empty when there is no such stream.
Result<std::string> read_compound_stream(std::string_view bytes, std::u16string_view name);

}  // namespace ts::extractor
