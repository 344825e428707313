/*
 * Loads the Tesseract library only when an engine is opened, binds the C functions OCR needs into
 * Api, and wraps one initialised engine handle. open checks the root for models before loading
 * anything, then loads, creates and initialises the handle, and builds the engine only when every
 * step succeeds. read gives the engine one grayscale image, recognises it under a deadline
 * monitor, and clears the engine afterwards so the next page starts empty.
 */
#include "extractor/ocr.h"

#include <dlfcn.h>

#include <cstdlib>

#include <tesseract/capi.h>

namespace ts::extractor {

// The few entry points of the library's C interface that OCR uses, resolved at run time.
struct OcrEngine::Api {
  void* library = nullptr;
  // Set by open only after every symbol is bound, so the destructor's null check also keeps it
  // from calling slots that were never bound.
  TessBaseAPI* handle = nullptr;
  decltype(&TessBaseAPICreate) create = nullptr;
  decltype(&TessBaseAPIDelete) destroy = nullptr;
  decltype(&TessBaseAPIInit3) init = nullptr;
  decltype(&TessBaseAPIEnd) end = nullptr;
  decltype(&TessBaseAPISetVariable) set_variable = nullptr;
  decltype(&TessBaseAPISetPageSegMode) set_page_seg_mode = nullptr;
  decltype(&TessBaseAPISetImage) set_image = nullptr;
  decltype(&TessBaseAPISetSourceResolution) set_source_resolution = nullptr;
  decltype(&TessBaseAPIGetUTF8Text) get_text = nullptr;
  decltype(&TessDeleteText) delete_text = nullptr;
  decltype(&TessBaseAPIClear) clear = nullptr;
  decltype(&TessBaseAPIRecognize) recognize = nullptr;
  decltype(&TessMonitorCreate) monitor_create = nullptr;
  decltype(&TessMonitorDelete) monitor_delete = nullptr;
  decltype(&TessMonitorSetDeadlineMSecs) monitor_deadline = nullptr;

  // End shuts down the initialised engine before Delete frees the handle; an Api whose open failed
  // before create leaves the handle null and skips both.
  ~Api() {
    if (handle) {
      end(handle);
      destroy(handle);
    }
    // The library stays loaded: its static state may still be referenced at exit.
  }

  bool load() {
    // Tesseract's OpenMP threads spin against each other and against whatever else the machine
    // runs: one page on one thread is many times faster here. The runtime reads these when the
    // library is loaded, which is now.
    setenv("OMP_THREAD_LIMIT", "1", 1);
    setenv("OMP_WAIT_POLICY", "PASSIVE", 1);
    // RTLD_NOW resolves every dependency now, so a missing one fails here rather than during a
    // page; RTLD_LOCAL keeps the library's symbols out of lookups made for other libraries.
    library = dlopen("libtesseract.so.5", RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    // Casts the looked-up address to the slot's own function-pointer type and reports whether the
    // name was found.
    auto bind = [&](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library, name));
      return slot != nullptr;
    };
    // The && chain stops at the first missing name, so one absent symbol makes load false and open
    // drops the Api with its handle still null.
    return bind(create, "TessBaseAPICreate") && bind(destroy, "TessBaseAPIDelete") &&
           bind(init, "TessBaseAPIInit3") && bind(end, "TessBaseAPIEnd") &&
           bind(set_variable, "TessBaseAPISetVariable") &&
           bind(set_page_seg_mode, "TessBaseAPISetPageSegMode") &&
           bind(set_image, "TessBaseAPISetImage") &&
           bind(set_source_resolution, "TessBaseAPISetSourceResolution") &&
           bind(get_text, "TessBaseAPIGetUTF8Text") && bind(delete_text, "TessDeleteText") &&
           bind(clear, "TessBaseAPIClear") && bind(recognize, "TessBaseAPIRecognize") &&
           bind(monitor_create, "TessMonitorCreate") && bind(monitor_delete, "TessMonitorDelete") &&
           bind(monitor_deadline, "TessMonitorSetDeadlineMSecs");
  }
};

// Private, so only open builds an engine, and api_ always holds a loaded library and an
// initialised handle.
OcrEngine::OcrEngine(std::unique_ptr<Api> api) : api_(std::move(api)) {}
OcrEngine::~OcrEngine() = default;

// Checks ita before eng, so a root with both gives "ita+eng", the plus-joined form Init3 takes for
// several languages; an empty root, or a filesystem error held in ec rather than thrown, counts as
// no model.
std::string OcrEngine::languages(const std::filesystem::path& root) {
  std::string out;
  if (root.empty()) return out;
  std::error_code ec;
  for (const char* lang : {"ita", "eng"}) {
    if (std::filesystem::is_regular_file(root / (std::string(lang) + ".traineddata"), ec)) {
      if (!out.empty()) out += "+";
      out += lang;
    }
  }
  return out;
}

std::unique_ptr<OcrEngine> OcrEngine::open(const std::filesystem::path& root) {
  // Models are looked for first, so a root without them never loads the library.
  const std::string languages = OcrEngine::languages(root);
  if (languages.empty()) return nullptr;
  auto api = std::make_unique<Api>();
  if (!api->load()) return nullptr;
  api->handle = api->create();
  if (!api->handle) return nullptr;
  // A nonzero return discards the engine; the Api destructor then ends and deletes the handle
  // created just above.
  if (api->init(api->handle, root.c_str(), languages.c_str()) != 0) return nullptr;
  api->set_variable(api->handle, "debug_file", "/dev/null");
  // PSM_AUTO asks for automatic page segmentation without orientation detection.
  api->set_page_seg_mode(api->handle, tesseract::PSM_AUTO);
  return std::unique_ptr<OcrEngine>(new OcrEngine(std::move(api)));
}

Result<std::string> OcrEngine::read(const unsigned char* pixels, int width, int height,
                                    int row_stride, int dpi, std::chrono::milliseconds allowance) {
  // One byte per pixel: the image is 8-bit gray, with rows row_stride bytes apart.
  api_->set_image(api_->handle, pixels, width, height, 1, row_stride);
  api_->set_source_resolution(api_->handle, dpi);
  // Recognition checks its monitor between words and gives up once the time is spent.
  std::unique_ptr<ETEXT_DESC, decltype(api_->monitor_delete)> monitor(api_->monitor_create(),
                                                                      api_->monitor_delete);
  if (!monitor) return fail("OCR non riuscito");
  // The deadline counts from this call; an allowance of 30000 ms gives up 30 s from now.
  api_->monitor_deadline(monitor.get(), static_cast<int>(allowance.count()));
  // Any nonzero return is reported as the time limit; clear drops the partial results so the next
  // read starts empty.
  if (api_->recognize(api_->handle, monitor.get()) != 0) {
    api_->clear(api_->handle);
    // Whole seconds by integer division: 30000 ms reads "30", 1500 ms reads "1".
    return fail("OCR oltre il limite di " + std::to_string(allowance.count() / 1000) + " secondi");
  }
  // The text belongs to the library; it is copied into out and then released with the library's
  // own delete function.
  char* text = api_->get_text(api_->handle);
  api_->clear(api_->handle);
  if (!text) return fail("OCR non riuscito");
  std::string out(text);
  api_->delete_text(text);
  return out;
}

}  // namespace ts::extractor
