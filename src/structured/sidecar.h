// Structured sidecars: every accepted extractor answer is kept under "structured-v1" in the
// knowledge cache, named by the document's digest and file name, so that the same document is not
// extracted twice. A sidecar is written once; one that no longer loads is replaced by the next
// accepted answer, so a damaged file cannot keep a document from being cached.
#pragma once

#include "base/result.h"
#include "structured/json_value.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace ts::structured {

// cache_dir/structured-v1/<sha256 of "tag:sha256:file name">.json, the tag telling PDF full texts
// from every other structured document.
std::filesystem::path structured_sidecar_path(const std::filesystem::path& cache_dir,
                                              std::string_view sha256, std::string_view file_name);

// The stored answer, when the sidecar is a regular file of at most 24 MiB that is an accepted
// answer for this name and digest; anything else is a miss and is never reported.
std::optional<Value> load_structured_sidecar(const std::filesystem::path& side_path,
                                             std::string_view file_name, std::string_view sha256);

// The same, as the stored answer's compact JSON with sorted keys (see accept_extractor_answer).
std::optional<std::string> load_structured_sidecar_text(const std::filesystem::path& side_path,
                                                        std::string_view file_name,
                                                        std::string_view sha256);

// Stores an accepted answer for this name and digest, already written as compact JSON
// (`compact_json` of the accepted value, so that a large answer is serialised once for both the
// sidecar and the reply), through a temporary and a rename. A sidecar that already loads is
// kept as it is.
Status write_structured_text(const std::filesystem::path& side_path, std::string_view text,
                             std::string_view file_name, std::string_view sha256);

}  // namespace ts::structured
