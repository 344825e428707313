/*
 * Reads a DOCX from a source's bound folder and turns it into cached text plus a registry record.
 * Both blocking entry points first check the path against the bound folder. Then read_original
 * opens and reads the file under the size cap, using messages the caller supplies. Import passes
 * the bytes to import_docx_pipeline, while verification only hashes them. The pipeline reuses
 * cached text for the same path, size and hash, or else extracts and stores it, and registers the
 * document in both cases.
 */
#include "knowledge/docx_import.h"

#include "base/sha256.h"
#include "knowledge/bindings.h"
#include "knowledge/document_registry.h"
#include "knowledge/docx_text.h"
#include "knowledge/text_cache.h"
#include "platform/paths.h"
#include "platform/safe_file.h"

namespace ts::knowledge {

namespace fs = std::filesystem;

namespace {

// Error texts for each way read_original can fail; the ones marked "+ cause" are handed to pass_on
// together with the underlying failure, the others are complete messages.
struct OriginalMessages {
  const char* open;      // + cause
  const char* metadata;  // + cause
  const char* not_file;
  const char* too_large;
  const char* read;  // + cause
  const char* over_limit;
};

// Opens the checked document without following a link or blocking on a FIFO, tests the descriptor
// (regular file, real path still inside the folder) and reads it through the cap.
Result<std::string> read_original(const std::string& path, const std::string& folder,
                                  const OriginalMessages& m) {
  auto fd = platform::open_nofollow(path);
  if (!fd) return fd.pass_on(m.open);
  auto info = platform::descriptor_metadata(fd->get());
  if (!info) return info.pass_on(m.metadata);
  if (!info->is_regular()) return fail(m.not_file);
  if (auto s = check_descriptor_in_folder(fd->get(), folder); !s) return s.pass_on();
  if (info->size > kOriginalFileLimit) return fail(m.too_large);
  // The metadata size check rejects big files before reading; reading at most limit + 1 bytes
  // still catches a file that grew after that check, because one byte past the limit is enough to
  // tell.
  auto bytes = platform::read_capped(fd->get(), kOriginalFileLimit + 1);
  if (!bytes) return bytes.pass_on(m.read);
  if (bytes->size() > kOriginalFileLimit) return fail(m.over_limit);
  return bytes;
}

}  // namespace

// Keys are inserted in this order and OrderedJson keeps it, so the output always lists text first
// and originalSha256 last.
OrderedJson docx_import_result_json(const DocxImportResult& r) {
  OrderedJson j;
  j["text"] = r.text;
  j["cachedTextPath"] = r.cached_text_path;
  j["cacheHit"] = r.cache_hit;
  j["documentId"] = r.document_id;
  j["sourceId"] = r.source_id;
  j["originalPath"] = r.original_path;
  j["originalSha256"] = r.original_sha256;
  return j;
}

Result<DocxImportResult> import_docx_pipeline(const fs::path& cache_root,
                                              const std::string& source_id, const std::string& path,
                                              const std::string& bytes) {
  // The hash of the bytes already read, with their size and the path, keys the cache lookup; the
  // result is an error, an empty optional for a miss, or the cached entry.
  const std::string original_sha256 = sha256_hex(bytes);
  auto hit = find_cached_text(cache_root, path, bytes.size(), original_sha256);
  if (!hit) return hit.pass_on();
  DocxImportResult result;
  if (*hit) {
    result.text = std::move((*hit)->text);
    result.cached_text_path = std::move((*hit)->content_path);
    result.cache_hit = true;
  } else {
    auto text = extract_docx_text(bytes);
    if (!text) return text.pass_on();
    // Before storing, the path must still resolve to a regular file, so a document removed or
    // replaced during extraction does not get a cache entry.
    auto still = platform::followed_metadata(path);
    if (!still || !*still || !(*still)->is_regular())
      return fail("Documento originale non disponibile");
    auto stored = store_cached_text(cache_root, path, bytes.size(), original_sha256, *text);
    if (!stored) return stored.pass_on();
    result.text = std::move(*text);
    result.cached_text_path = std::move(*stored);
  }
  // Registration runs on hits too, so a document whose text was already cached still gets its
  // record; the returned ids and path come from that record, not from the arguments.
  auto record =
      register_document(cache_root, source_id, path, result.cached_text_path, original_sha256);
  if (!record) return record.pass_on();
  result.document_id = record->document_id;
  result.source_id = record->source_id;
  result.original_path = record->original_path;
  result.original_sha256 = record->original_sha256;
  return result;
}

Result<DocxImportResult> import_docx_blocking(const fs::path& cache_root,
                                              const std::string& source_id,
                                              const std::string& path) {
  auto folder = check_document_in_bound_folder_for_open(cache_root, source_id, path);
  if (!folder) return folder.pass_on();
  auto bytes =
      read_original(path, *folder,
                    {"Apertura DOCX fallita: ", "Metadati DOCX: ", "Il percorso non indica un file",
                     "DOCX troppo grande", "Lettura DOCX: ", "DOCX oltre il limite consentito"});
  if (!bytes) return bytes.pass_on();
  return import_docx_pipeline(cache_root, source_id, path, *bytes);
}

Result<std::string> verify_original_blocking(const fs::path& cache_root,
                                             const std::string& source_id,
                                             const std::string& path) {
  auto folder = check_document_in_bound_folder_for_open(cache_root, source_id, path);
  if (!folder) return folder.pass_on();
  // The not-regular and too-large cases share one message here, so a caller of verification sees
  // one cause for both.
  auto bytes = read_original(
      path, *folder,
      {"Apertura originale: ", "Metadati originale: ", "Originale non regolare o troppo grande",
       "Originale non regolare o troppo grande",
       "Lettura originale: ", "Originale oltre il limite consentito"});
  if (!bytes) return bytes.pass_on();
  return sha256_hex(*bytes);
}

}  // namespace ts::knowledge
