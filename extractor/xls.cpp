#include "extractor/xls.h"

#include "extractor/biff_records.h"

namespace ts::extractor {

Extraction read_xls(const CompoundFile& file, const Budget& budget) {
  Extraction out;
  out.format = "xls";
  // Excel 97 and later write "Workbook"; Excel 5 and 95 wrote "Book".
  std::string storage;
  std::string_view stream = file.stream_view(u"Workbook", storage);
  if (stream.empty()) stream = file.stream_view(u"Book", storage);
  if (stream.empty()) {
    out.refusal = "File XLS danneggiato o non leggibile";
    return out;
  }
  read_biff_workbook(stream, out, budget);
  return out;
}

}  // namespace ts::extractor
