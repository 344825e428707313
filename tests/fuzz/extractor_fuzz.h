// What every extractor fuzz target does with a reader's result: the answer is built, and it must
// stay within the size the back end accepts and be one JSON object.
#pragma once

#include <cstdlib>
#include <string>

#include "base/json.h"
#include "extractor/answer.h"
#include "extractor/limits.h"

namespace ts::fuzz {

inline void check_answer(ts::extractor::Extraction extraction) {
  const std::string answer = ts::extractor::build_answer(
      std::move(extraction), "documento", std::string(64, '0'), ts::extractor::kMaxAnswerBytes);
  if (answer.size() > ts::extractor::kMaxAnswerBytes) std::abort();
  auto value = ts::parse_json_strict(answer);
  if (!value || !value->is_object()) std::abort();
}

}  // namespace ts::fuzz
