/*
 * Keeps and checks the binding of a Knowledge source id to one canonical folder, stored as a small
 * JSON file under the cache root. bind_source_folder checks the folder outside the lock. Under the
 * registry lock it then reads any stored binding, requires every registered record of the source
 * to lie in that folder, and writes the file by the durable replace protocol. read_source_binding
 * leaves locking to its caller, while load_source_binding takes the lock itself. The document
 * checks compare a path as written and as resolved with the bound folder, and
 * check_descriptor_in_folder repeats the test on an open descriptor.
 */
#include "knowledge/bindings.h"

#include "base/os_error.h"
#include "base/text.h"
#include "knowledge/document_registry.h"
#include "knowledge/registry_lock.h"
#include "platform/durable_file.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/safe_file.h"

namespace ts::knowledge {

namespace fs = std::filesystem;

bool lies_strictly_in_folder(const std::string& path, const std::string& canonical_folder) {
  // Only when the plain comparison fails are the ancestors resolved, which costs a file-system
  // call each.
  if (platform::lies_strictly_under(path, canonical_folder)) return true;
  const auto folder = platform::path_components(canonical_folder);
  const auto parts = platform::path_components(path);
  std::string ancestor;
  std::vector<std::string> ancestors;
  // Stops before the last component, so the path itself is never resolved and a path equal to the
  // folder is never inside it; an empty component list gives no ancestors and the answer false.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    ancestor += "/";
    ancestor += parts[i];
    ancestors.push_back(ancestor);
  }
  // Deepest ancestor first. Example: for /home/u/docs/a.pdf with /home linked to /data/home,
  // /home/u/docs resolves to /data/home/u/docs and matches a folder stored in that form.
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    auto resolved = platform::canonical_path(*it);
    if (resolved && platform::path_components(*resolved) == folder) return true;
  }
  return false;
}

Status write_binding_file(const fs::path& temporary, const std::string& bytes,
                          const fs::path& binding_path) {
  return platform::replace_file_durably(
      temporary, binding_path, bytes,
      {"Creazione associazione: ", "Scrittura associazione: ", "Sincronizzazione associazione: ",
       "Finalizzazione associazione: "});
}

Result<std::optional<KnowledgeFolderBinding>> read_source_binding(const fs::path& cache_root,
                                                                  const std::string& source_id) {
  using None = std::optional<KnowledgeFolderBinding>;
  const fs::path path = binding_file_path(cache_root, source_id);
  if (!path.has_parent_path()) return fail("Directory associazioni mancante");
  auto dir = platform::own_metadata(path.parent_path());
  if (!dir) return dir.pass_on("Verifica associazioni: ");
  // A missing bindings directory means no source has been bound yet, so the answer is no binding
  // rather than an error.
  if (!*dir) return None();
  if (!(*dir)->is_directory()) return fail("Directory associazioni non sicura");
  auto own = platform::own_metadata(path);
  if (!own) return own.pass_on("Lettura associazione: ");
  if (!*own) return None();
  // The size is tested on the metadata first; the bounded read tests it again in case the file
  // grew in between.
  if (!(*own)->is_regular() || (*own)->size > kBindingFileLimit)
    return fail("Associazione fonte non sicura");
  auto read = platform::read_regular_file(path, kBindingFileLimit);
  if (auto* f = std::get_if<platform::ReadFailure>(&read)) {
    switch (f->step) {
      case platform::ReadStep::OverLimit:
        return fail("Associazione fonte troppo grande");
      case platform::ReadStep::NotRegular:
      case platform::ReadStep::TooLarge:
        return fail("Associazione fonte non sicura");
      default:
        return fail("Lettura associazione fonte: " + f->cause);
    }
  }
  auto binding = parse_folder_binding(std::get<std::string>(read));
  if (!binding) return binding.pass_on("Associazione fonte non valida: ");
  // A file that parses but names another source, another schema or a relative folder is refused
  // rather than trusted for this id.
  if (binding->schema_version != 1 || binding->source_id != source_id ||
      !platform::is_absolute_plain(binding->folder_path))
    return fail("Associazione fonte incoerente");
  return None(std::move(*binding));
}

Result<std::optional<KnowledgeFolderBinding>> load_source_binding(const fs::path& cache_root,
                                                                  const std::string& source_id) {
  if (!is_valid_source_id(source_id)) return fail("ID fonte Knowledge non valido");
  auto lock = acquire_registry_lock(cache_root);
  if (!lock) return lock.pass_on();
  return read_source_binding(cache_root, source_id);
}

Result<KnowledgeFolderBinding> bind_source_folder(const fs::path& cache_root,
                                                  const std::string& source_id,
                                                  const std::string& folder_path) {
  if (!is_valid_source_id(source_id)) return fail("ID fonte Knowledge non valido");
  // The folder is validated and resolved before the lock, so the lock is not held across that
  // work.
  if (!platform::is_absolute_plain(folder_path)) return fail("Percorso cartella non valido");
  auto own = platform::own_metadata(folder_path);
  if (!own) return own.pass_on("Cartella non disponibile: ");
  if (!*own) return fail("Cartella non disponibile: " + os_error_text(ENOENT));
  if (!(*own)->is_directory()) return fail("Cartella Knowledge non regolare");
  auto canonical = platform::canonical_path(folder_path);
  if (!canonical) return canonical.pass_on("Verifica cartella: ");
  if (!is_valid_utf8(*canonical)) return fail("Percorso cartella non UTF-8");

  auto lock = acquire_registry_lock(cache_root);
  if (!lock) return lock.pass_on();
  auto stored = read_source_binding(cache_root, source_id);
  if (!stored) return stored.pass_on();
  if (*stored) {
    // Binding the same canonical folder again returns the stored binding without writing; a
    // different folder always fails, because a binding is never changed.
    if ((*stored)->folder_path == *canonical) return **stored;
    return fail("Fonte gia' associata a un'altra cartella");
  }
  // Writability is demanded only once a write is certain, so an idempotent call succeeds on a
  // read-only cache.
  if (auto writable = lock->check_writable(); !writable) return writable.pass_on();

  auto records = load_document_registry(cache_root);
  if (!records) return records.pass_on();
  for (const auto& r : *records) {
    if (r.source_id != source_id) continue;
    // Each existing record must lie in the folder as written, against the path as given or its
    // canonical form.
    if (!platform::is_absolute_plain(r.original_path) ||
        !(platform::lies_strictly_under(r.original_path, folder_path) ||
          lies_strictly_in_folder(r.original_path, *canonical)))
      return fail("Record preesistente fuori dalla cartella Knowledge");
    auto resolved = platform::canonical_path_ex(r.original_path);
    if (auto* f = std::get_if<platform::CanonicalFailure>(&resolved)) {
      // The record must also lie in the folder once resolved, unless the original no longer
      // exists.
      if (f->not_found) continue;  // the document may have been deleted
      return fail("Verifica originale preesistente: " + f->text);
    }
    // lies_under rather than the strict test, so a record resolving to the folder itself still
    // passes here.
    if (!platform::lies_under(std::get<std::string>(resolved), *canonical))
      return fail("Originale preesistente fuori dalla cartella");
  }

  // Leftover temporaries of killed writes are swept before a new temporary is created.
  sweep_registry_leftovers(cache_root);
  KnowledgeFolderBinding binding{1, source_id, *canonical};
  const fs::path path = binding_file_path(cache_root, source_id);
  if (!path.has_parent_path()) return fail("Directory associazioni mancante");
  const fs::path dir = path.parent_path();
  if (auto s = platform::fs().create_directories(dir); !s)
    return s.pass_on("Creazione associazioni: ");
  auto dir_info = platform::own_metadata(dir);
  if (!dir_info) return dir_info.pass_on("Verifica directory: ");
  // The directory is checked again after creation, so a link or file under its name is refused.
  if (!*dir_info || !(*dir_info)->is_directory()) return fail("Directory associazioni non sicura");
  auto bytes = write_folder_binding_json(binding);
  if (!bytes) return bytes.pass_on("Serializzazione associazione: ");
  // The temporary is placed in the bindings directory itself, so its rename into place stays
  // within that directory.
  if (auto s = write_binding_file(platform::temporary_path(dir, ".part"), *bytes, path); !s)
    return s.pass_on();
  return binding;
}

Result<std::string> check_document_in_bound_folder_for_open(const fs::path& cache_root,
                                                            const std::string& source_id,
                                                            const std::string& document_path) {
  if (!platform::is_absolute_plain(document_path)) return fail("Percorso DOCX non valido");
  auto binding = load_source_binding(cache_root, source_id);
  if (!binding) return binding.pass_on();
  if (!*binding) return fail("Associazione fonte Knowledge mancante");
  const std::string& folder = (*binding)->folder_path;
  // The written form is checked first. The own metadata then refuses a link or directory under the
  // name, and the resolved form must still lie strictly inside.
  if (!lies_strictly_in_folder(document_path, folder))
    return fail("DOCX fuori dalla cartella Knowledge associata");
  auto own = platform::own_metadata(document_path);
  if (!own) return own.pass_on("Documento originale non disponibile: ");
  if (!*own) return fail("Documento originale non disponibile: " + os_error_text(ENOENT));
  if ((*own)->is_directory() || (*own)->is_link()) return fail("DOCX originale non regolare");
  auto canonical = platform::canonical_path(document_path);
  if (!canonical) return canonical.pass_on("Risoluzione DOCX fallita: ");
  if (!platform::lies_strictly_under(*canonical, folder))
    return fail("Percorso effettivo DOCX fuori dalla fonte");
  // The bound folder is returned so the caller can pass it to check_descriptor_in_folder after
  // opening the file.
  return folder;
}

Status check_document_in_bound_folder(const fs::path& cache_root, const std::string& source_id,
                                      const std::string& document_path) {
  auto r = check_document_in_bound_folder_for_open(cache_root, source_id, document_path);
  if (!r) return r.pass_on();
  return {};
}

Status check_descriptor_in_folder(int fd, const std::string& canonical_folder) {
  auto real = platform::descriptor_path(fd);
  // A descriptor whose path cannot be obtained is treated as lying outside the folder.
  if (!real || !platform::lies_strictly_under(*real, canonical_folder))
    return fail("Percorso effettivo DOCX fuori dalla fonte");
  return {};
}

}  // namespace ts::knowledge
