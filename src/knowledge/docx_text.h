// extract_docx_text: the running text of a DOCX body ("word/document.xml" only), with paragraphs,
// line breaks, tabs and table structure reduced to newline, blank and tab. Pure: bytes in, text or
// an Italian message out; safe to run on many threads at once.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ts::knowledge {

inline constexpr std::uint64_t kDocumentXmlLimit = 33554432;

Result<std::string> extract_docx_text(std::string_view docx_bytes);

}  // namespace ts::knowledge
