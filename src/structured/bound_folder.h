// What the structured commands use of the knowledge store's folder bindings: the bound folder of a
// source and the check that a document lies inside it.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace ts::structured {

// The source's bound folder (its stored canonical text), nothing when the source is unbound, or the
// knowledge store's message.
Result<std::optional<std::string>> load_bound_folder(const std::filesystem::path& cache_dir,
                                                     const std::string& source_id);

// The document lies inside the source's bound folder, as written and once resolved. Answers the
// bound folder, against which the caller tests the file it then opens.
Result<std::string> check_document_in_bound_folder(const std::filesystem::path& cache_dir,
                                                   const std::string& source_id,
                                                   const std::string& path);

}  // namespace ts::structured
