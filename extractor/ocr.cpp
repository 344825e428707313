#include "extractor/ocr.h"

#include <tesseract/baseapi.h>

namespace ts::extractor {

OcrEngine::OcrEngine() : api_(std::make_unique<tesseract::TessBaseAPI>()) {}
OcrEngine::~OcrEngine() {
  if (api_) api_->End();
}

std::unique_ptr<OcrEngine> OcrEngine::open(const std::filesystem::path& root) {
  if (root.empty()) return nullptr;
  std::string languages;
  std::error_code ec;
  for (const char* lang : {"ita", "eng"}) {
    if (std::filesystem::is_regular_file(root / (std::string(lang) + ".traineddata"), ec)) {
      if (!languages.empty()) languages += "+";
      languages += lang;
    }
  }
  if (languages.empty()) return nullptr;
  std::unique_ptr<OcrEngine> engine(new OcrEngine());
  if (engine->api_->Init(root.c_str(), languages.c_str(), tesseract::OEM_DEFAULT) != 0)
    return nullptr;
  engine->api_->SetVariable("debug_file", "/dev/null");
  engine->api_->SetPageSegMode(tesseract::PSM_AUTO);
  return engine;
}

Result<std::string> OcrEngine::read(const unsigned char* pixels, int width, int height,
                                    int row_stride, int dpi) {
  api_->SetImage(pixels, width, height, 1, row_stride);
  api_->SetSourceResolution(dpi);
  std::unique_ptr<char[]> text(api_->GetUTF8Text());
  api_->Clear();
  if (!text) return fail("OCR non riuscito");
  return std::string(text.get());
}

}  // namespace ts::extractor
