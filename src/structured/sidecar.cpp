#include "structured/sidecar.h"

#include "base/json.h"
#include "base/sha256.h"
#include "platform/durable_file.h"
#include "platform/file_system.h"
#include "platform/leftovers.h"
#include "platform/paths.h"
#include "platform/safe_file.h"
#include "structured/extensions.h"
#include "structured/extractor_answer.h"

#include <string>

namespace ts::structured {

namespace fs = std::filesystem;

fs::path structured_sidecar_path(const fs::path& cache_dir, std::string_view sha256,
                                 std::string_view file_name) {
  const char* tag = is_pdf_extension(platform::path_extension(file_name))
                        ? "ts-pdf-fulltext-v2"
                        : "ts-structured-sidecar-v1";
  std::string key = tag;
  key += ':';
  key += sha256;
  key += ':';
  key += file_name;
  return cache_dir / "structured-v1" / (sha256_hex(key) + ".json");
}

namespace {

// The sidecar's bytes when it is a regular file within the size limit.
std::optional<std::string> read_sidecar(const fs::path& side_path) {
  auto bytes = platform::read_regular_file(side_path, kMaxExtractorOutput);
  if (!std::holds_alternative<std::string>(bytes)) return std::nullopt;
  return std::move(std::get<std::string>(bytes));
}

}  // namespace

std::optional<Value> load_structured_sidecar(const fs::path& side_path, std::string_view file_name,
                                             std::string_view sha256) {
  const auto bytes = read_sidecar(side_path);
  if (!bytes) return std::nullopt;
  auto value = parse_extractor_result(*bytes, file_name, sha256);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<std::string> load_structured_sidecar_text(const fs::path& side_path,
                                                        std::string_view file_name,
                                                        std::string_view sha256) {
  const auto bytes = read_sidecar(side_path);
  if (!bytes) return std::nullopt;
  auto text = accept_extractor_answer(*bytes, file_name, sha256);
  if (!text) return std::nullopt;
  return std::move(*text);
}

Status write_structured_text(const fs::path& side_path, std::string_view text,
                             std::string_view file_name, std::string_view sha256) {
  if (text.size() > kMaxExtractorOutput) return fail("Indice strutturato oltre il limite");
  const fs::path dir = side_path.parent_path();
  if (dir.empty()) return fail("Percorso cache non valido");
  auto& files = platform::fs();
  if (auto made = files.create_directories(dir); !made) return made.pass_on("Directory cache: ");

  // Temporaries of killed extractions are swept here, at the first write of a process and then
  // hourly; ours is marked in use until it is renamed or removed, so no other sweep takes it.
  if (platform::sweep_due(dir.string())) platform::sweep_leftovers(dir, ".tmp-");
  const fs::path temp = platform::temporary_path(dir);
  if (auto written = platform::write_new_file_durably(
          temp, text, {"Scrittura cache: ", "Scrittura cache: ", "Scrittura cache: "});
      !written)
    return written;
  platform::UniqueFd in_use;
  if (auto held = platform::hold_in_use(temp)) in_use = std::move(*held);
  // Write-once: a sidecar that loads stays. One that stands but does not load (damaged, cut
  // short, written for other bytes under a colliding name) is replaced, or every later extraction
  // of the document would miss it forever.
  if (load_structured_sidecar(side_path, file_name, sha256)) {
    (void)files.remove_file(temp);
    return {};
  }
  if (auto renamed = files.rename(temp, side_path); !renamed) {
    (void)files.remove_file(temp);
    return renamed.pass_on("Pubblicazione cache: ");
  }
  (void)files.sync_directory(dir);
  return {};
}

}  // namespace ts::structured
