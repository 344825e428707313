// Folder bindings: a Knowledge source id is bound once, for good, to the canonical path of one
// folder, and every command that reads a document of the source first asks
// `check_document_in_bound_folder` whether the document lies inside that folder.
//
// For the structured commands (and anyone else reading documents of a source):
//   1. call check_document_in_bound_folder_for_open(cache_root, source_id, path) on the blocking
//      pool; a failure is the command's message, unchanged;
//   2. open the file with platform::open_nofollow (never follows a link, never blocks on a FIFO)
//      and require a regular file on the descriptor (platform::descriptor_metadata);
//   3. call check_descriptor_in_folder(fd, folder) with the folder that step 1 returned, so that a
//      link swapped in between the check and the open cannot lead outside the folder.
// Paths from the page are POSIX paths; a folder reached through a linked ancestor (a linked home
// directory, say) is recognised: a path as the page wrote it and the stored canonical folder are
// brought to one form by resolving the path's ancestors.
#pragma once

#include "base/result.h"
#include "knowledge/records.h"

#include <filesystem>
#include <optional>
#include <string>

namespace ts::knowledge {

// Binds `source_id` to the folder (or returns the stored binding when it names the same canonical
// folder). Takes the registry lock. Blocking.
Result<KnowledgeFolderBinding> bind_source_folder(const std::filesystem::path& cache_root,
                                                  const std::string& source_id,
                                                  const std::string& folder_path);

// The stored binding, nothing, or a message. Does not take the lock: the caller holds it.
Result<std::optional<KnowledgeFolderBinding>> read_source_binding(
    const std::filesystem::path& cache_root, const std::string& source_id);

// read_source_binding after testing the id, holding the lock while the file is read.
Result<std::optional<KnowledgeFolderBinding>> load_source_binding(
    const std::filesystem::path& cache_root, const std::string& source_id);

// Succeeds when `document_path` (absolute, no ".." component) lies strictly inside the folder bound
// to `source_id`, both as written and once resolved, and is neither a directory nor a link. The
// messages say "DOCX" whatever the kind of document. Blocking; takes the lock only to read the
// binding.
Status check_document_in_bound_folder(const std::filesystem::path& cache_root,
                                      const std::string& source_id,
                                      const std::string& document_path);
// The same check, answering the bound canonical folder for check_descriptor_in_folder.
Result<std::string> check_document_in_bound_folder_for_open(const std::filesystem::path& cache_root,
                                                            const std::string& source_id,
                                                            const std::string& document_path);

// The open descriptor's real path must still lie strictly inside `canonical_folder`:
// otherwise "Percorso effettivo DOCX fuori dalla fonte".
Status check_descriptor_in_folder(int fd, const std::string& canonical_folder);

// `path` as the page wrote it lies strictly inside `canonical_folder`: directly, or because one of
// its ancestors resolves to that folder.
bool lies_strictly_in_folder(const std::string& path, const std::string& canonical_folder);

// The binding write protocol: temporary (created new), written, synced, renamed into place while
// still open; the directory is synced after the rename. The temporary is removed on failure.
Status write_binding_file(const std::filesystem::path& temporary, const std::string& bytes,
                          const std::filesystem::path& binding_path);

}  // namespace ts::knowledge
