// The extractor's answer to a page-render run, checked against the PDF that was sent and the page
// that was asked for before it reaches the document viewer.
#pragma once

#include "base/result.h"
#include "structured/json_value.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ts::structured {

inline constexpr std::size_t kMaxPreviewOutput = 8'388'608;

// The page object with its keys sorted, or the refusal's message.
Result<Value> parse_pdf_page_preview(std::string_view output, std::string_view sha256,
                                     std::string_view file_name, std::uint32_t page);

}  // namespace ts::structured
