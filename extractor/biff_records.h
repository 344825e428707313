// The cells of an XLS workbook stream, read from its BIFF records: BIFF8 (Excel 97 and later) and
// BIFF5/7 (Excel 5 and 95). One table per worksheet in workbook order, with its name as stored:
// shared strings, labels, numbers and RK values under their cell format (dates by arithmetic from
// the workbook's 1900 or 1904 base, percentages), booleans, errors and the cached results of
// formulas, texts included (from the STRING record that follows the formula).
//
// Bounded on hostile input: each worksheet's records are read once, from its own BOF record to its
// EOF; a sheet record pointing into records already read is skipped, so a workbook of 20,000
// sheet records costs one pass over its stream; cells stop at the document's cell budget.
#pragma once

#include <cstdint>
#include <string_view>

#include "extractor/limits.h"
#include "extractor/model.h"

namespace ts::extractor {

// Adds the worksheets of `stream` (the compound file's "Workbook" or "Book" stream) to `out` as
// tables with the method "xls_biff"; an encrypted or unreadable workbook sets `out.refusal`.
void read_biff_workbook(std::string_view stream, Extraction& out, const Budget& budget);

// One record of a workbook stream.
struct BiffRecord {
  std::uint16_t type = 0;
  std::string_view data;
};

// Reads the record at `at` and moves past it; false at the end or at a record cut short.
bool next_biff_record(std::string_view stream, std::size_t& at, BiffRecord& record);

}  // namespace ts::extractor
