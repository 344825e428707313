// DOCX documents: the input is word/document.xml, read by the extractor (tables and paragraphs)
// and by the back end's text extraction.
#include "extractor/docx.h"
#include "extractor_fuzz.h"
#include "fuzz_support.h"
#include "knowledge/docx_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes =
      ts::fuzz::stored_zip({{"word/document.xml", std::string(ts::fuzz::as_text(data, size))}});
  (void)ts::knowledge::extract_docx_text(bytes);
  auto package = ts::extractor::Package::open(bytes);
  if (!package) return 0;
  ts::fuzz::check_answer(ts::extractor::read_docx(*package, ts::extractor::Budget()));
  return 0;
}
