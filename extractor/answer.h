// Turns what a reader produced into the extraction answer the back end checks and the page reads:
// {"filename", "sha256", "status", "format", "tables", "texts", "issues", ...}. Tables are first
// brought within the page's row, column and cell limits and the whole answer within 24 MiB; every
// cut leaves a warning issue.
#pragma once

#include <string>

#include "extractor/model.h"

namespace ts::extractor {

// Cuts one table to 100,000 rows, 16,384 columns and 2,000,000 cells (rows × widest row) and drops
// trailing empty cells of each row. Each cut adds a warning to `issues`.
void enforce_table_limits(Table& table, std::vector<Issue>& issues);

// The serialised answer. "status" is "ok" when there is at least one table row or non-blank
// text, "error" for a refusal and "empty" otherwise; refusals and empty answers carry their reason
// as the first issue. The result never exceeds `max_bytes`.
std::string build_answer(Extraction extraction, const std::string& filename,
                         const std::string& sha256, std::size_t max_bytes);

nlohmann::json origin_json(const Origin& origin);

}  // namespace ts::extractor
