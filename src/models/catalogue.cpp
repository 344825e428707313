/*
 * The compiled-in table of downloadable model rows, and the file locations derived from a row.
 * model_catalogue hands out a span over the static array, find_catalogue_model scans a span for an
 * id, and the path helpers join a models directory with a row's file name. With the default
 * catalogue, the pointer answered by the lookup points into static storage, so it stays valid for
 * the whole run.
 */
#include "models/catalogue.h"

#include <array>

namespace ts::models {

namespace {

// The hub, revisions and digests of the shipped models: each digest is the SHA-256 of the exact
// file that its address serves at that revision.
constexpr std::array<ModelCatalogEntry, 3> kCatalogue{{
    {"qwen3-4b-instruct-2507", "Qwen3 4B Instruct 2507", "Qwen_Qwen3-4B-Instruct-2507-Q4_K_M.gguf",
     "https://huggingface.co/bartowski/Qwen_Qwen3-4B-Instruct-2507-GGUF/resolve/"
     "ae44f08e1392f39c0e474af10c3ff8355c8b6688/Qwen_Qwen3-4B-Instruct-2507-Q4_K_M.gguf",
     "2fde00ce69dd4899c70d020845e2638353015bba0fdf161b3eb965f2bca4464e", 3000000000ULL},
    {"qwen35-4b", "Qwen3.5 4B", "Qwen3.5-4B-Q4_K_M.gguf",
     "https://huggingface.co/unsloth/Qwen3.5-4B-GGUF/resolve/"
     "e87f176479d0855a907a41277aca2f8ee7a09523/Qwen3.5-4B-Q4_K_M.gguf",
     "00fe7986ff5f6b463e62455821146049db6f9313603938a70800d1fb69ef11a4", 3200000000ULL},
    {"qwen35-9b", "Qwen3.5 9B", "Qwen3.5-9B-Q4_K_M.gguf",
     "https://huggingface.co/unsloth/Qwen3.5-9B-GGUF/resolve/"
     "3885219b6810b007914f3a7950a8d1b469d598a5/Qwen3.5-9B-Q4_K_M.gguf",
     "03b74727a860a56338e042c4420bb3f04b2fec5734175f4cb9fa853daf52b7e8", 6200000000ULL},
}};

}  // namespace

Catalogue model_catalogue() {
  // The std::array converts to a span that views the static rows; no row is copied.
  return kCatalogue;
}

Result<const ModelCatalogEntry*> find_catalogue_model(std::string_view id, Catalogue catalogue) {
  for (const auto& entry : catalogue) {
    // The comparison is exact and case-sensitive, and the first matching row wins.
    if (entry.id == id) return &entry;
  }
  // An empty catalogue also ends here, because the loop never runs.
  return fail("Modello non presente nel catalogo");
}

std::filesystem::path models_dir(const std::filesystem::path& local_data_dir) {
  return local_data_dir / "models";
}

std::filesystem::path model_file_path(const std::filesystem::path& dir,
                                      const ModelCatalogEntry& entry) {
  return dir / std::string(entry.file_name);
}

std::filesystem::path part_file_path(const std::filesystem::path& dir,
                                     const ModelCatalogEntry& entry) {
  // The partial download sits next to the finished file under the same name plus a suffix, e.g.
  // "model.gguf" becomes "model.gguf.part".
  return dir / (std::string(entry.file_name) + ".part");
}

}  // namespace ts::models
