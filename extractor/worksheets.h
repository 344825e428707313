// The worksheets of a workbook, XLSX or XLSB alike, read in their order into one table each: the
// document's cell budget and time checked before each sheet, the part read within the package's
// budget, a damaged sheet reported and passed over. What a sheet's part holds is the format's own
// business, given to `read_worksheets` as a callback.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "extractor/limits.h"
#include "extractor/model.h"
#include "extractor/package.h"
#include "extractor/table_shape.h"

namespace ts::extractor {

struct WorksheetPart {
  std::string name;  // as the workbook names it
  std::string part;  // its member in the package
};

// Fills `sheet` from the bytes of a worksheet part; a failure keeps what was read and is reported
// as a warning on that sheet.
using ReadWorksheet = std::function<Status(const std::string& part, SheetCollector& sheet)>;

// Adds to `out` the table of each sheet, `method` naming how it was read; stops at a refusal of
// the whole document (`out.refusal`).
void read_worksheets(Package& package, const std::vector<WorksheetPart>& sheets,
                     const Budget& budget, const std::string& method, Extraction& out,
                     const ReadWorksheet& read);

}  // namespace ts::extractor
