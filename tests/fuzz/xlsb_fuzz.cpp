// XLSB workbooks: the input holds workbook.bin, sharedStrings.bin, styles.bin and one sheet, as
// parts; the package around them is ours.
#include "extractor/xlsb.h"
#include "extractor_fuzz.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = ts::fuzz::split_parts(ts::fuzz::as_text(data, size), 4);
  const std::string bytes = ts::fuzz::stored_zip({
      {"xl/workbook.bin", parts[0]},
      {"xl/_rels/workbook.bin.rels",
       R"(<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.bin"/></Relationships>)"},
      {"xl/sharedStrings.bin", parts[1]},
      {"xl/styles.bin", parts[2]},
      {"xl/worksheets/sheet1.bin", parts[3]},
  });
  auto package = ts::extractor::Package::open(bytes);
  if (!package) return 0;
  ts::fuzz::check_answer(ts::extractor::read_xlsb(*package, ts::extractor::Budget()));
  return 0;
}
