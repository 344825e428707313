// The extractor's answer to an extraction run: whether it belongs to the document that was sent
// and carries something to index. Used by the extraction command, the sidecars and recovery.
#pragma once

#include "base/result.h"
#include "structured/json_value.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ts::structured {

// Largest answer (and sidecar) accepted: 24 MiB.
inline constexpr std::size_t kMaxExtractorOutput = 25'165'824;

// Accepts the answer when it is one JSON object naming `file_name` and `sha256` exactly, with
// status "ok" and at least one table or text; otherwise the refusal's message.
Result<Value> parse_extractor_result(std::string_view answer, std::string_view file_name,
                                     std::string_view sha256);

// The same decision, answering the accepted value as compact JSON with every object's keys sorted
// (what `compact_json` writes of `parse_extractor_result`'s value). An answer already in that
// order, as the extractor writes it, is rewritten in one pass without building the value.
Result<std::string> accept_extractor_answer(std::string_view answer, std::string_view file_name,
                                            std::string_view sha256);

// The extraction command's reply {"result", "originalSha256", "cacheHit"} as JSON text, written
// around the answer's text so that a large answer is serialised once and never copied as a tree.
std::string extraction_reply_text(std::string answer_text, const std::string& sha256,
                                  bool cache_hit);

// The first string "message" of an object in `issues`.
std::optional<std::string> first_issue_message(const Value& issues);

}  // namespace ts::structured
