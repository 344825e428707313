// Legacy Excel workbooks (BIFF in a compound file) through libfreexl: one table per non-empty
// worksheet, sheet names as stored.
#pragma once

#include <string_view>

#include "extractor/limits.h"
#include "extractor/model.h"

namespace ts::extractor {

Extraction read_xls(std::string_view bytes, const Budget& budget);

}  // namespace ts::extractor
