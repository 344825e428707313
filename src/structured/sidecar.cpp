#include "structured/sidecar.h"

#include "base/json.h"
#include "base/sha256.h"
#include "base/uuid.h"
#include "structured/extractor_answer.h"
#include "structured/file_access.h"
#include "structured/path_text.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

namespace ts::structured {

namespace fs = std::filesystem;

fs::path structured_sidecar_path(const fs::path& cache_dir, std::string_view sha256, std::string_view file_name) {
  const auto ext = path_extension(file_name);
  const char* tag = ext && is_pdf_extension(*ext) ? "ts-pdf-fulltext-v2" : "ts-structured-sidecar-v1";
  std::string key = tag;
  key += ':';
  key += sha256;
  key += ':';
  key += file_name;
  return cache_dir / "structured-v1" / (sha256_hex(key) + ".json");
}

std::optional<Value> load_structured_sidecar(const fs::path& side_path, std::string_view file_name,
                                             std::string_view sha256) {
  auto bytes = read_small_regular_file(side_path, kMaxExtractorOutput);
  if (!bytes) return std::nullopt;
  auto value = parse_extractor_result(*bytes, file_name, sha256);
  if (!value) return std::nullopt;
  return std::move(*value);
}

Status write_structured_index(const fs::path& side_path, const Value& value, std::string_view file_name,
                              std::string_view sha256) {
  auto text = json_compact(value);
  if (!text) return fail("Serializzazione cache: " + text.error());
  if (text->size() > kMaxExtractorOutput) return fail("Indice strutturato oltre il limite");
  const fs::path dir = side_path.parent_path();
  if (dir.empty()) return fail("Percorso cache non valido");
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("Directory cache: " + ec.message());

  const fs::path temp = dir / (".tmp-" + uuid_v4());
  if (auto written = write_new_file(temp, *text, /*sync=*/false, "Scrittura cache: ", "Scrittura cache: "); !written)
    return written;
  const auto discard_temp = [&] {
    std::error_code ignored;
    fs::remove(temp, ignored);
  };
  // Write-once: a side file that loads stays. One that stands but does not load (damaged, cut
  // short, written for other bytes under a colliding name) is replaced, or every later extraction
  // of the document would miss it forever.
  if (load_structured_sidecar(side_path, file_name, sha256)) {
    discard_temp();
    return {};
  }
  if (std::rename(temp.c_str(), side_path.c_str()) != 0) {
    const int err = errno;
    discard_temp();
    return fail("Pubblicazione cache: " + system_error_text(err));
  }
  return {};
}

}  // namespace ts::structured
