// CSV and TSV files: encoding and delimiter detection, quoted fields with delimiters, doubled
// quotes and line breaks inside, byte-order marks. One table per file.
#pragma once

#include <string_view>

#include "extractor/limits.h"
#include "extractor/model.h"

namespace ts::extractor {

// The delimiter among ',', ';', '\t' and '|' that splits the first records into the most
// consistent number of fields (more than one); `fallback` when none does.
char detect_delimiter(std::string_view text, char fallback);

Extraction read_delimited(std::string_view bytes, bool tab_separated, const Budget& budget);

}  // namespace ts::extractor
