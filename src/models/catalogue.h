// The built-in catalogue of downloadable model files: three rows, compiled in, in listing order.
// A model file is identified only by its place in the models directory and by its SHA-256.
// Callers: the listings and the installation (model_manager), the start of the model server
// (managed_runtime), and the cancel command.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ts::models {

struct ModelCatalogEntry {
  std::string_view id;
  std::string_view name;
  std::string_view file_name;
  std::string_view download_url;
  std::string_view expected_sha256;  // 64 lower-case hexadecimal characters
  std::uint64_t max_bytes;           // upper bound of the download; never sent to the page
};

using Catalogue = std::span<const ModelCatalogEntry>;

// The three shipped rows.
Catalogue model_catalogue();

// The row whose id equals `id` byte for byte, or "Modello non presente nel catalogo".
Result<const ModelCatalogEntry*> find_catalogue_model(std::string_view id,
                                                      Catalogue catalogue = model_catalogue());

// Where the files live: <local data dir>/models/<fileName> and <fileName>.part.
std::filesystem::path models_dir(const std::filesystem::path& local_data_dir);
std::filesystem::path model_file_path(const std::filesystem::path& models_dir,
                                      const ModelCatalogEntry& entry);
std::filesystem::path part_file_path(const std::filesystem::path& models_dir,
                                     const ModelCatalogEntry& entry);

// How a download reaches the hub: a certificate authority to trust instead of the system's roots.
// The shipped program sets none; the test-only program and the tests name the stand-in hub's.
struct HubSettings {
  std::optional<std::string> ca_file;
};

}  // namespace ts::models
