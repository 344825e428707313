// CSV and TSV files: the first byte picks the expected separator.
#include "extractor/delimited.h"
#include "extractor_fuzz.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  ts::fuzz::check_answer(ts::extractor::read_delimited(ts::fuzz::as_text(data + 1, size - 1),
                                                       data[0] & 1, ts::extractor::Budget()));
  return 0;
}
