// The models on disk: the two listings, the SHA-256 of a model file, the installation of one
// catalogue model (download into "<file>.part", checks, rename into place, progress events) and its
// cancellation. One installation runs at a time in the whole process (the download slot).
// Callers: the model commands (commands/model_commands.cpp); managed_runtime uses model_sha256.
#pragma once

#include "base/host.h"
#include "base/result.h"
#include "models/catalogue.h"
#include "platform/runtime.h"

#include <asio.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace ts::models {

using Json = nlohmann::ordered_json;

// SHA-256 of a whole file, read in 128 KiB blocks on the blocking pool; 64 lower-case hex digits,
// or the system's text for a failed open or read.
Result<std::string> file_sha256_blocking(const std::filesystem::path& path);
asio::awaitable<Result<std::string>> model_sha256(Runtime& runtime, std::filesystem::path path);

// [{id, name, filePresent}] for every row, without reading any file's content.
Result<Json> list_catalogue_models(const std::filesystem::path& models_dir,
                                   Catalogue catalogue = model_catalogue());
// [{id, name, fileName, downloadUrl, expectedSha256, filePresent, installed, bytesOnDisk}]; hashes
// every present file, one after another.
asio::awaitable<Result<Json>> list_managed_models(Runtime& runtime,
                                                  std::filesystem::path models_dir,
                                                  Catalogue catalogue = model_catalogue());

struct InstallOptions {
  Catalogue catalogue = model_catalogue();
  HubSettings hub;
  // The space available on the volume of a path (a seam for tests; the real one is statvfs).
  std::function<Result<std::uint64_t>(const std::filesystem::path&)> available_space;
};

// Installs one model; the events "model-download-progress" go out through the host while it runs.
asio::awaitable<Status> install_model(Host& host, Runtime& runtime, std::string model_id,
                                      InstallOptions options = {});

// True when the running installation of that model was told to stop; false when none runs for it.
Result<bool> cancel_model_download(std::string_view model_id,
                                   Catalogue catalogue = model_catalogue());

// The free-space figure of the "Spazio insufficiente" message: bytes as GiB with two decimals.
std::string gib_text(std::uint64_t bytes);

}  // namespace ts::models
