// Excel workbooks in OOXML form (XLSX, XLSM): one table per non-empty worksheet with its exact
// name and its first used row and column, shared strings, cell styles for dates (1900 and 1904
// systems) and percentages, booleans, errors and the cached results of formulas.
#pragma once

#include <string_view>

#include "extractor/limits.h"
#include "extractor/model.h"
#include "extractor/package.h"

namespace ts::extractor {

Extraction read_xlsx(Package& package, const Budget& budget);

// "B3" → row 3, column 2. False for anything that is not a cell reference.
bool parse_cell_reference(std::string_view ref, std::uint32_t& row, std::uint32_t& column);

}  // namespace ts::extractor
