#include "knowledge/records.h"

#include "base/sha256.h"

namespace ts::knowledge {

std::filesystem::path registry_dir(const std::filesystem::path& cache_root) {
  return cache_root / "registry-v1";
}

std::filesystem::path binding_dir(const std::filesystem::path& cache_root) {
  return registry_dir(cache_root) / "source-folders-v1";
}

std::filesystem::path binding_file_path(const std::filesystem::path& cache_root,
                                        const std::string& source_id) {
  return binding_dir(cache_root) / (sha256_hex(source_id) + ".json");
}

OrderedJson document_record_json(const DocumentRecord& r) {
  OrderedJson j;
  j["schemaVersion"] = r.schemaVersion;
  j["documentId"] = r.documentId;
  j["sourceId"] = r.sourceId;
  j["originalPath"] = r.originalPath;
  j["cachedTextPath"] = r.cachedTextPath;
  j["originalSha256"] = r.originalSha256;
  return j;
}

OrderedJson folder_binding_json(const KnowledgeFolderBinding& b) {
  OrderedJson j;
  j["schemaVersion"] = b.schemaVersion;
  j["sourceId"] = b.sourceId;
  j["folderPath"] = b.folderPath;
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
  for (Status s : {reader->read("schemaVersion", r.schemaVersion), reader->read("documentId", r.documentId),
                   reader->read("sourceId", r.sourceId), reader->read("originalPath", r.originalPath),
                   reader->read("cachedTextPath", r.cachedTextPath),
                   reader->read("originalSha256", r.originalSha256)})
    if (!s) return s.pass_on();
  return r;
}

Result<KnowledgeFolderBinding> parse_folder_binding(std::string_view bytes) {
  auto reader = StructReader::parse(bytes, "struct KnowledgeFolderBinding");
  if (!reader) return reader.pass_on();
  KnowledgeFolderBinding b;
  for (Status s : {reader->read("schemaVersion", b.schemaVersion), reader->read("sourceId", b.sourceId),
                   reader->read("folderPath", b.folderPath)})
    if (!s) return s.pass_on();
  return b;
}

}  // namespace ts::knowledge
