// PNG encoding of a rendered page, in memory.
#pragma once

#include <string>

#include "base/result.h"

namespace ts::extractor {

enum class PixelLayout { Gray8, Bgr24 };

// `rows_stride` is the distance in bytes between the starts of two rows.
Result<std::string> encode_png(const unsigned char* pixels, int width, int height, int row_stride,
                               PixelLayout layout);

}  // namespace ts::extractor
