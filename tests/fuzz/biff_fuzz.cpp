// BIFF workbook streams (the records inside an XLS), without the compound file around them.
#include "extractor/biff_records.h"
#include "extractor_fuzz.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ts::extractor::Extraction out;
  out.format = "xls";
  ts::extractor::read_biff_workbook(ts::fuzz::as_text(data, size), out, ts::extractor::Budget());
  ts::fuzz::check_answer(std::move(out));
  return 0;
}
