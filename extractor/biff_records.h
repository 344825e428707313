// What libfreexl leaves out of or gets wrong in an XLS workbook, read from its BIFF8 records: the
// cached results of formulas (numbers under their cell format, texts, booleans, errors), boolean
// and error constants, and numbers under their cell format (the library shows no percentages and
// puts dates before 1900-03-01 a day late). Per sheet, in workbook order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ts::extractor {

struct BiffCell {
  std::uint32_t row;     // 1-based
  std::uint32_t column;  // 1-based
  std::string text;
};

// One list per worksheet entry of the workbook, in order. The workbook stream is the bytes of the
// compound file's "Workbook" stream.
std::vector<std::vector<BiffCell>> read_biff_extra_cells(std::string_view workbook);

}  // namespace ts::extractor
