// OpenDocument spreadsheets (ODS): one table per non-empty sheet. Repeated rows and columns are
// expanded only where they hold something and only within the table limits, so a sheet that
// declares a million empty rows costs nothing.
#pragma once

#include "extractor/limits.h"
#include "extractor/model.h"
#include "extractor/package.h"

namespace ts::extractor {

Extraction read_ods(Package& package, const Budget& budget);

}  // namespace ts::extractor
