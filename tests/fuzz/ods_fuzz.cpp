// OpenDocument spreadsheets: the input is content.xml; the package around it is ours.
#include "extractor/ods.h"
#include "extractor_fuzz.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes = ts::fuzz::stored_zip({
      {"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
      {"content.xml", std::string(ts::fuzz::as_text(data, size))},
  });
  auto package = ts::extractor::Package::open(bytes);
  if (!package) return 0;
  ts::fuzz::check_answer(ts::extractor::read_ods(*package, ts::extractor::Budget()));
  return 0;
}
