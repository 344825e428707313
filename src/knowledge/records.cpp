/*
 * Builds the registry directory paths under the cache root and converts DocumentRecord and
 * KnowledgeFolderBinding to and from JSON. Writers serialise through the ordered JSON builders, so
 * key order in files follows the insertion order here. Parsers read each field by name through
 * StructReader.
 */
#include "knowledge/records.h"

#include "base/sha256.h"

namespace ts::knowledge {

std::filesystem::path registry_dir(const std::filesystem::path& cache_root) {
  return cache_root / "registry-v1";
}

std::filesystem::path binding_dir(const std::filesystem::path& cache_root) {
  return registry_dir(cache_root) / "source-folders-v1";
}

// Naming the file after the SHA-256 hex of the source id gives a fixed-length name whatever
// characters the id holds, and a separate file for each distinct id.
std::filesystem::path binding_file_path(const std::filesystem::path& cache_root,
                                        const std::string& source_id) {
  return binding_dir(cache_root) / (sha256_hex(source_id) + ".json");
}

OrderedJson document_record_json(const DocumentRecord& r) {
  OrderedJson j;
  j["schemaVersion"] = r.schema_version;
  j["documentId"] = r.document_id;
  j["sourceId"] = r.source_id;
  j["originalPath"] = r.original_path;
  j["cachedTextPath"] = r.cached_text_path;
  j["originalSha256"] = r.original_sha256;
  return j;
}

OrderedJson folder_binding_json(const KnowledgeFolderBinding& b) {
  OrderedJson j;
  j["schemaVersion"] = b.schema_version;
  j["sourceId"] = b.source_id;
  j["folderPath"] = b.folder_path;
  return j;
}

Result<std::string> write_document_record_json(const DocumentRecord& record) {
  return json_pretty(document_record_json(record));
}

Result<std::string> write_folder_binding_json(const KnowledgeFolderBinding& binding) {
  return json_pretty(folder_binding_json(binding));
}

Result<DocumentRecord> parse_document_record(std::string_view bytes) {
  auto reader = StructReader::parse(bytes, "struct DocumentRecord");
  if (!reader) return reader.pass_on();
  DocumentRecord r;
  // All six reads in the braced list run left to right before the loop checks them; the first
  // failure in list order is returned and the partly filled r is dropped.
  for (const Status& s :
       {reader->read("schemaVersion", r.schema_version), reader->read("documentId", r.document_id),
        reader->read("sourceId", r.source_id), reader->read("originalPath", r.original_path),
        reader->read("cachedTextPath", r.cached_text_path),
        reader->read("originalSha256", r.original_sha256)})
    if (!s) return s.pass_on();
  return r;
}

Result<KnowledgeFolderBinding> parse_folder_binding(std::string_view bytes) {
  auto reader = StructReader::parse(bytes, "struct KnowledgeFolderBinding");
  if (!reader) return reader.pass_on();
  KnowledgeFolderBinding b;
  // The same pattern as the record parser: every read runs first, then the first failing one in
  // list order decides the error.
  for (const Status& s :
       {reader->read("schemaVersion", b.schema_version), reader->read("sourceId", b.source_id),
        reader->read("folderPath", b.folder_path)})
    if (!s) return s.pass_on();
  return b;
}

}  // namespace ts::knowledge
