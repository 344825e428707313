// XLSX workbooks: the input holds workbook.xml, its relationships, sharedStrings.xml, styles.xml
// and two sheets, as parts; the package around them is ours.
#include "extractor/xlsx.h"
#include "extractor_fuzz.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = ts::fuzz::split_parts(ts::fuzz::as_text(data, size), 6);
  const std::string bytes = ts::fuzz::stored_zip({
      {"xl/workbook.xml", parts[0]},
      {"xl/_rels/workbook.xml.rels", parts[1]},
      {"xl/sharedStrings.xml", parts[2]},
      {"xl/styles.xml", parts[3]},
      {"xl/worksheets/sheet1.xml", parts[4]},
      {"xl/worksheets/sheet2.xml", parts[5]},
  });
  auto package = ts::extractor::Package::open(bytes);
  if (!package) return 0;
  ts::fuzz::check_answer(ts::extractor::read_xlsx(*package, ts::extractor::Budget()));
  return 0;
}
