// Compound files: opened, and their workbook streams read whole and as views, which must agree.
#include <cstdlib>

#include "extractor/compound_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto file = ts::extractor::CompoundFile::open(ts::fuzz::as_text(data, size));
  if (!file) return 0;
  for (std::u16string_view name : {u"Workbook", u"Book", u"EncryptedPackage"}) {
    const std::string whole = file->read_stream(name);
    std::string storage;
    if (file->stream_view(name, storage) != whole) std::abort();
    if (whole.size() > size || whole.size() > file->stream_size(name)) std::abort();
  }
  return 0;
}
