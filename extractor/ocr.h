// Optical character recognition of page images through Tesseract, with the Italian and English
// models found in the OCR root (TESSARY_OCR_ROOT). The library and its many dependencies are
// loaded only when a page actually needs OCR, so every other run starts without them.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "base/result.h"

namespace ts::extractor {

class OcrEngine {
 public:
  // The languages whose models the root holds ("ita+eng", "ita", "eng"), or nothing.
  static std::string languages(const std::filesystem::path& root);
  // Null when the root holds neither ita.traineddata nor eng.traineddata, or when the library or
  // its models cannot be loaded.
  static std::unique_ptr<OcrEngine> open(const std::filesystem::path& root);
  ~OcrEngine();
  OcrEngine(const OcrEngine&) = delete;
  OcrEngine& operator=(const OcrEngine&) = delete;

  // Text of an 8-bit grayscale image scanned at `dpi`, given up when recognition takes longer
  // than `allowance`.
  Result<std::string> read(const unsigned char* pixels, int width, int height, int row_stride,
                           int dpi, std::chrono::milliseconds allowance);

 private:
  struct Api;
  explicit OcrEngine(std::unique_ptr<Api> api);
  std::unique_ptr<Api> api_;
};

}  // namespace ts::extractor
