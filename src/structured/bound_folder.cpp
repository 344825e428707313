/*
 * Thin wrappers that let the structured commands reach the knowledge store's folder bindings. One
 * turns a stored binding into the text of its folder, and the other passes the check that a
 * document lies inside that folder straight through to the store.
 */
#include "structured/bound_folder.h"

#include "knowledge/bindings.h"

namespace ts::structured {

namespace fs = std::filesystem;

Result<std::optional<std::string>> load_bound_folder(const fs::path& cache_dir,
                                                     const std::string& source_id) {
  auto binding = knowledge::load_source_binding(cache_dir, source_id);
  if (!binding) return std::move(binding).take_error();
  // An unbound source is not an error: it gives an empty optional, kept apart from the store's own
  // failure just above.
  if (!*binding) return std::optional<std::string>();
  return std::optional<std::string>((*binding)->folderPath);
}

Result<std::string> check_document_in_bound_folder(const fs::path& cache_dir,
                                                   const std::string& source_id,
                                                   const std::string& path) {
  return knowledge::check_document_in_bound_folder_for_open(cache_dir, source_id, path);
}

}  // namespace ts::structured
