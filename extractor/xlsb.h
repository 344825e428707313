// Excel binary workbooks (XLSB): the same tables as XLSX, read from the binary record parts
// (workbook.bin, sharedStrings.bin, styles.bin and one part per worksheet).
#pragma once

#include <cstdint>
#include <string_view>

#include "extractor/limits.h"
#include "extractor/model.h"
#include "extractor/package.h"

namespace ts::extractor {

Extraction read_xlsb(Package& package, const Budget& budget);

// One record of a binary part: its type and body.
struct BinaryRecord {
  std::uint32_t type = 0;
  std::string_view body;
};

// Reads the record at `at` and moves past it; false at the end or at a malformed header.
bool next_binary_record(std::string_view part, std::size_t& at, BinaryRecord& record);

}  // namespace ts::extractor
