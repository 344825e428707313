/*
 * Builds the listing and recovery replies for one bound Knowledge folder. list_registered_docx
 * checks that the folder is an existing directory whose canonical path equals the stored binding,
 * then list_folder_documents keeps the source's registered records whose original path lies below
 * the folder. collect_recovered_documents turns each kept record into a RecoveredDocument carrying
 * either its cached text or the load error, plus the original's status. Replies are built either
 * as an OrderedJson tree or, by recovered_documents_text, as compact JSON text written directly.
 */
#include "knowledge/recovery.h"

#include "base/os_error.h"
#include "base/text.h"
#include "knowledge/bindings.h"
#include "knowledge/document_registry.h"
#include "knowledge/text_cache.h"
#include "platform/paths.h"

namespace ts::knowledge {

namespace fs = std::filesystem;

OrderedJson recovered_document_json(const RecoveredDocument& d) {
  OrderedJson j = document_record_json(d.record);
  // Absent optionals become JSON null; from collect_recovered_documents exactly one of text and
  // cacheError is set.
  j["text"] = d.text ? OrderedJson(*d.text) : OrderedJson(nullptr);
  j["cacheError"] = d.cache_error ? OrderedJson(*d.cache_error) : OrderedJson(nullptr);
  j["originalStatus"] = d.original_status;
  return j;
}

OrderedJson document_records_json(const std::vector<DocumentRecord>& records) {
  OrderedJson out = OrderedJson::array();
  for (const auto& r : records) out.push_back(document_record_json(r));
  return out;
}

OrderedJson recovered_documents_json(const std::vector<RecoveredDocument>& documents) {
  OrderedJson out = OrderedJson::array();
  for (const auto& d : documents) out.push_back(recovered_document_json(d));
  return out;
}

namespace {

// A string as the compact dump writes it, bytes that are not UTF-8 replaced by U+FFFD.
void append_string(std::string& out, const std::string& text) {
  if (is_valid_utf8(text)) {
    append_json_string(out, text);
    return;
  }
  // This slower path runs only for invalid text: dump(-1) is the compact form, and the replace
  // handler keeps the dump from failing on the bad bytes.
  out += OrderedJson(text).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text)
    append_string(out, *text);
  else
    out += "null";
}

}  // namespace

std::string recovered_documents_text(const std::vector<RecoveredDocument>& documents) {
  std::size_t size = 2;
  // This is only a capacity guess: 512 bytes for each record's keys and fields, plus each text and
  // an eighth more for escapes, so an 8000-byte text adds 512 + 8000 + 1000 = 9512. An overrun
  // just lets the string grow.
  for (const auto& d : documents) size += 512 + (d.text ? d.text->size() + d.text->size() / 8 : 0);
  std::string out;
  out.reserve(size);
  out += '[';
  for (const auto& d : documents) {
    // Comparing the address with the first element puts a comma before every object except the
    // first.
    if (&d != documents.data()) out += ',';
    const auto& r = d.record;
    out += "{\"schemaVersion\":";
    out += std::to_string(r.schema_version);
    out += ",\"documentId\":";
    append_string(out, r.document_id);
    out += ",\"sourceId\":";
    append_string(out, r.source_id);
    out += ",\"originalPath\":";
    append_string(out, r.original_path);
    out += ",\"cachedTextPath\":";
    append_string(out, r.cached_text_path);
    out += ",\"originalSha256\":";
    append_string(out, r.original_sha256);
    out += ",\"text\":";
    append_optional(out, d.text);
    out += ",\"cacheError\":";
    append_optional(out, d.cache_error);
    out += ",\"originalStatus\":";
    append_string(out, d.original_status);
    out += '}';
  }
  out += ']';
  return out;
}

// A failed metadata read and a directory or link both give unavailable; only a path with no entry
// gives missing.
std::string original_status(const std::string& original_path) {
  auto own = platform::own_metadata(original_path);
  if (!own) return "unavailable";
  if (!*own) return "missing";
  if ((*own)->is_directory() || (*own)->is_link()) return "unavailable";
  return "present";
}

Result<std::vector<DocumentRecord>> list_folder_documents(const fs::path& cache_root,
                                                          const std::string& source_id,
                                                          const std::string& folder_path) {
  // The path must be plain absolute, since its components are compared with each record's.
  if (!platform::is_absolute_plain(folder_path))
    return fail("Percorso cartella Knowledge non valido");
  auto records = list_source_documents(cache_root, source_id);
  if (!records) return records;
  const auto folder = platform::path_components(folder_path);
  std::vector<DocumentRecord> kept;
  for (auto& r : *records) {
    // Components as the bound-folder check reads them ("." and repeated separators ignored), which
    // is how the import accepted the path; a ".." anywhere drops the record.
    if (!platform::is_absolute_plain(r.original_path)) continue;
    const auto parts = platform::path_components(r.original_path);
    // Paths are compared component by component, not as a string prefix: with folder /a/b,
    // /a/b/c.docx is kept, while /a/bc/x.docx and /a/b itself (no more components than the folder)
    // are dropped.
    if (parts.size() <= folder.size() || !std::equal(folder.begin(), folder.end(), parts.begin()))
      continue;
    kept.push_back(std::move(r));
  }
  return kept;
}

Result<std::vector<DocumentRecord>> list_registered_docx(const fs::path& cache_root,
                                                         const std::string& source_id,
                                                         const std::string& folder_path) {
  if (!platform::is_absolute_plain(folder_path))
    return fail("Percorso cartella Knowledge non valido");
  auto own = platform::own_metadata(folder_path);
  if (!own) return own.pass_on("Cartella Knowledge non disponibile: ");
  if (!*own) return fail("Cartella Knowledge non disponibile: " + os_error_text(ENOENT));
  if (!(*own)->is_directory()) return fail("Cartella Knowledge non regolare");
  // The canonical form of the folder, not the given text, is what gets compared byte for byte with
  // the binding's folder_path.
  auto canonical = platform::canonical_path(folder_path);
  if (!canonical) return canonical.pass_on("Risoluzione cartella Knowledge: ");
  if (!is_valid_utf8(*canonical)) return fail("Percorso cartella non UTF-8");
  auto binding = load_source_binding(cache_root, source_id);
  if (!binding) return binding.pass_on();
  if (!*binding) return fail("Associazione Knowledge non presente");
  if ((*binding)->folder_path != *canonical)
    return fail("La cartella non corrisponde alla fonte Knowledge associata");
  // The listing filters on folder_path as given; the canonical form only served to match the
  // binding.
  return list_folder_documents(cache_root, source_id, folder_path);
}

Result<std::vector<RecoveredDocument>> collect_recovered_documents(const fs::path& cache_root,
                                                                   const std::string& source_id,
                                                                   const std::string& folder_path) {
  auto binding = load_source_binding(cache_root, source_id);
  if (!binding) return binding.pass_on();
  // With no binding and no registered records, recovery answers an empty list instead of the
  // missing-binding failure from list_registered_docx; records without a binding still reach that
  // failure.
  if (!*binding) {
    auto records = list_source_documents(cache_root, source_id);
    if (!records) return records.pass_on();
    if (records->empty()) return std::vector<RecoveredDocument>{};
  }
  auto records = list_registered_docx(cache_root, source_id, folder_path);
  if (!records) return records.pass_on();
  std::vector<RecoveredDocument> out;
  out.reserve(records->size());
  for (auto& r : *records) {
    RecoveredDocument d;
    d.original_status = original_status(r.original_path);
    // A cache that cannot be loaded does not fail the recovery: its error is kept for that
    // document and the rest go on.
    auto text = load_text_cache(cache_root, r.original_path, r.original_sha256, r.cached_text_path);
    if (text)
      d.text = std::move(*text);
    else
      d.cache_error = text.error();
    d.record = std::move(r);
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace ts::knowledge
