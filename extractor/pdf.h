// PDF documents through poppler: the text of each page in reading order (pages without a text
// layer read by OCR when the OCR data is there), the tables found on its pages, and one page
// rendered as a PNG preview. A page that runs past its time, character or pixel budget is given
// up with an issue; the other pages still count.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "extractor/limits.h"
#include "extractor/model.h"

namespace ts::extractor {

Extraction read_pdf(std::string_view bytes, const std::filesystem::path& ocr_root,
                    const Budget& budget);

struct RenderedPage {
  std::string png;
  int width = 0;
  int height = 0;
  int page_count = 0;
};

// Page `page` (1-based) at 150 dpi, scaled down so that both sides stay within 4000 pixels and
// the PNG within `max_png_bytes`. A page out of range is a failure.
Result<RenderedPage> render_pdf_page(std::string_view bytes, std::uint32_t page,
                                     std::size_t max_png_bytes);

}  // namespace ts::extractor
