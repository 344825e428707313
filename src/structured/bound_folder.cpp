#include "structured/bound_folder.h"

#include "base/json.h"
#include "base/sha256.h"
#include "base/text.h"
#include "platform/paths.h"
#include "platform/safe_file.h"

namespace ts::structured {

namespace fs = std::filesystem;

// Until the knowledge store's binding reader is available: reads the binding file of the source.
Result<std::optional<std::string>> load_bound_folder(const fs::path& cache_dir,
                                                     const std::string& source_id) {
  if (!is_valid_source_id(source_id)) return fail("ID fonte Knowledge non valido");
  const fs::path file =
      cache_dir / "registry-v1" / "source-folders-v1" / (sha256_hex(source_id) + ".json");
  auto read = platform::read_regular_file(file, 8192);
  if (auto* failure = std::get_if<platform::ReadFailure>(&read)) {
    if (failure->step == platform::ReadStep::Open &&
        failure->cause.find("No such file") != std::string::npos)
      return std::optional<std::string>();
    return fail("Associazione fonte non sicura");
  }
  auto reader = StructReader::parse(std::get<std::string>(read), "struct KnowledgeFolderBinding");
  if (!reader) return fail("Associazione fonte non valida: " + reader.error());
  std::uint32_t version = 0;
  std::string id, folder;
  if (auto s = reader->read("schemaVersion", version); !s)
    return fail("Associazione fonte non valida: " + s.error());
  if (auto s = reader->read("sourceId", id); !s)
    return fail("Associazione fonte non valida: " + s.error());
  if (auto s = reader->read("folderPath", folder); !s)
    return fail("Associazione fonte non valida: " + s.error());
  if (version != 1 || id != source_id || folder.empty() || folder.front() != '/')
    return fail("Associazione fonte incoerente");
  return std::optional<std::string>(folder);
}

Result<std::string> check_document_in_bound_folder(const fs::path& cache_dir,
                                                   const std::string& source_id,
                                                   const std::string& path) {
  if (!platform::is_absolute_plain(path)) return fail("Percorso DOCX non valido");
  auto bound = load_bound_folder(cache_dir, source_id);
  if (!bound) return std::move(bound).take_error();
  if (!*bound) return fail("Associazione fonte Knowledge mancante");
  const std::string& folder = **bound;
  if (!platform::lies_strictly_under(path, folder))
    return fail("DOCX fuori dalla cartella Knowledge associata");
  auto own = platform::own_metadata(path);
  if (!own) return fail("Documento originale non disponibile: " + own.error());
  if (!*own) return fail("Documento originale non disponibile: No such file or directory");
  if ((*own)->is_directory() || (*own)->is_link()) return fail("DOCX originale non regolare");
  auto canonical = platform::canonical_path(path);
  if (!canonical) return fail("Risoluzione DOCX fallita: " + canonical.error());
  if (!platform::lies_strictly_under(*canonical, folder))
    return fail("Percorso effettivo DOCX fuori dalla fonte");
  return folder;
}

}  // namespace ts::structured
