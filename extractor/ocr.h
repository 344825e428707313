// Optical character recognition of page images through Tesseract, with the Italian and English
// models found in the OCR root (TESSARY_OCR_ROOT).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/result.h"

namespace tesseract {
class TessBaseAPI;
}

namespace ts::extractor {

class OcrEngine {
 public:
  // Null when the root holds neither ita.traineddata nor eng.traineddata, or Tesseract refuses
  // them.
  static std::unique_ptr<OcrEngine> open(const std::filesystem::path& root);
  ~OcrEngine();

  // Text of an 8-bit grayscale image scanned at `dpi`.
  Result<std::string> read(const unsigned char* pixels, int width, int height, int row_stride,
                           int dpi);

 private:
  OcrEngine();
  std::unique_ptr<tesseract::TessBaseAPI> api_;
};

}  // namespace ts::extractor
