// Legacy Excel workbooks: the BIFF workbook stream of a compound file, read by our own record
// reader. One table per non-empty worksheet, sheet names as stored.
#pragma once

#include "extractor/compound_file.h"
#include "extractor/limits.h"
#include "extractor/model.h"

namespace ts::extractor {

Extraction read_xls(const CompoundFile& file, const Budget& budget);

}  // namespace ts::extractor
