// Word documents (DOCX): every table of the main document part, nested ones too, with merged
// cells resolved (a horizontal merge leaves the covered cells empty, a vertical one repeats the
// value downwards so each row reads whole; both are listed in "spans"), and the paragraph texts
// outside tables.
#pragma once

#include "extractor/limits.h"
#include "extractor/model.h"
#include "extractor/package.h"

namespace ts::extractor {

Extraction read_docx(Package& package, const Budget& budget);

}  // namespace ts::extractor
