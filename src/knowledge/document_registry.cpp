#include "knowledge/document_registry.h"

#include "base/text.h"
#include "base/uuid.h"
#include "knowledge/registry_lock.h"
#include "platform/durable_file.h"
#include "platform/file_system.h"
#include "platform/leftovers.h"
#include "platform/paths.h"
#include "platform/safe_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

namespace ts::knowledge {

namespace {

namespace fs = std::filesystem;
using platform::FileKind;

bool starts_with(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

bool valid_backup(const DocumentRecord& r) {
  return starts_with(r.document_id, "doc-") &&
         is_uuid_text(std::string_view(r.document_id).substr(4)) && r.schema_version == 1 &&
         is_hex_text(r.original_sha256, 64) && !is_blank(r.source_id) && !r.original_path.empty() &&
         r.original_path.front() == '/' && !r.cached_text_path.empty() &&
         r.cached_text_path.front() == '/';
}

// Reads one registry file: regular, not a link, within the limit both by its reported size and by
// the bytes read. Returns the failure step's message.
struct BoundedReadMessages {
  const char* metadata;     // + cause
  const char* not_regular;  // a FIFO, socket or device under the name (or a link swapped in)
  const char* unsafe;       // too large by its reported size
  const char* read;         // + cause
  const char* too_large;    // more bytes than the limit arrived
};

Result<std::string> read_registry_file(const fs::path& path, const BoundedReadMessages& m) {
  auto result = platform::read_regular_file(path, kRecordFileLimit);
  if (auto* bytes = std::get_if<std::string>(&result)) return std::move(*bytes);
  const auto& f = std::get<platform::ReadFailure>(result);
  switch (f.step) {
    case platform::ReadStep::Open:
    case platform::ReadStep::Read:
      return fail(std::string(m.read) + f.cause);
    case platform::ReadStep::Metadata:
      return fail(std::string(m.metadata) + f.cause);
    case platform::ReadStep::NotRegular:
      return fail(m.not_regular);
    case platform::ReadStep::TooLarge:
      return fail(m.unsafe);
    case platform::ReadStep::OverLimit:
      return fail(m.too_large);
  }
  return fail(m.unsafe);
}

// A backup met beside its record: an update killed after its two renames left it.
struct BackupBesideRecord {
  fs::path backup;
  std::string document_id;
};

// Puts back the backups whose record is missing; answers those whose record stands.
Result<std::vector<BackupBesideRecord>> restore_backups(const fs::path& dir) {
  auto listing = platform::list_directory(dir);
  if (auto* f = std::get_if<platform::ListFailure>(&listing))
    return fail((f->opening ? "Lettura backup registro: " : "Voce backup: ") + f->cause);
  std::vector<std::pair<fs::path, fs::path>> pending;
  std::set<std::string> pending_ids;
  std::vector<BackupBesideRecord> beside;
  for (const auto& entry : std::get<std::vector<platform::DirEntry>>(listing)) {
    if (!is_valid_utf8(entry.name) || !starts_with(entry.name, ".backup-") ||
        !ends_with(entry.name, ".bak"))
      continue;
    const fs::path path = dir / entry.name;
    auto own = platform::own_metadata(path);
    if (!own) return own.pass_on("Metadati backup: ");
    if (!*own) continue;  // gone since the listing
    if (!(*own)->is_regular() || (*own)->size > kRecordFileLimit)
      return fail("Backup registro non sicuro");
    auto bytes = read_registry_file(
        path, {"Metadati backup: ", "Backup registro non sicuro", "Backup registro non sicuro",
               "Lettura backup: ", "Backup troppo grande"});
    if (!bytes) return bytes.pass_on();
    auto record = parse_document_record(*bytes);
    if (!record) return record.pass_on("Backup non valido: ");
    if (!valid_backup(*record)) return fail("Backup con metadati incoerenti");
    const fs::path record_path = dir / (record->document_id + ".json");
    auto live = platform::own_metadata(record_path);
    if (!live) return live.pass_on("Verifica record attivo: ");
    if (*live) {
      beside.push_back({path, std::move(record->document_id)});
      continue;
    }
    if (!pending_ids.insert(record->document_id).second)
      return fail("Backup multipli per lo stesso documento");
    pending.emplace_back(path, record_path);
  }
  for (const auto& [backup, record_path] : pending) {
    auto live = platform::own_metadata(record_path);
    if (!live) return live.pass_on("Verifica destinazione: ");
    if (*live) return fail("Registro modificato durante il recupero");
    if (auto s = platform::fs().rename(backup, record_path); !s)
      return s.pass_on("Ripristino registro fallito: ");
  }
  if (!pending.empty()) (void)platform::fs().sync_directory(dir);
  return beside;
}

// The backups beside records that this load has read and checked hold an older state of their
// document than the record in place, and nothing will ever restore them. They go now: left there,
// a second update of the same document killed between its two renames would leave two backups and
// no record, and no load could choose between them. A backup whose record did not load (a
// directory or a link under the record's name) is the document's only copy and stays.
void remove_backups_beside_loaded_records(const std::vector<BackupBesideRecord>& beside,
                                          const std::vector<DocumentRecord>& sorted_records) {
  for (const auto& b : beside) {
    const auto at = std::lower_bound(
        sorted_records.begin(), sorted_records.end(), b.document_id,
        [](const DocumentRecord& r, const std::string& id) { return r.document_id < id; });
    if (at == sorted_records.end() || at->document_id != b.document_id) continue;
    if (auto s = platform::fs().remove_file(b.backup); !s)
      std::fprintf(stderr, "Backup registro residuo in %s: %s\n",
                   lossy_utf8(b.backup.string()).c_str(), s.error().c_str());
  }
}

bool is_record_temporary(std::string_view name) {
  return starts_with(name, ".tmp-") && ends_with(name, ".part");
}

// Records already parsed by this process, with the stamp their file had when it was read. A record
// file is only ever replaced by a rename, which gives the name a new file, so an unchanged stamp
// means unchanged bytes and the record is taken again without reading the file. Every load still
// lists the directory and looks at each file, so records added, replaced or removed by another
// instance are seen as before. A file changed within the last seconds is not remembered: file
// times are coarse, and two writes in place within one tick could leave the same stamp.
constexpr std::int64_t kSettleNs = 2'000'000'000;

class ParsedRecords {
 public:
  std::optional<DocumentRecord> find(const fs::path& path, const platform::FileStamp& stamp) {
    std::lock_guard lock(mutex_);
    auto it = records_.find(path.native());
    if (it == records_.end() || !(it->second.stamp == stamp)) return std::nullopt;
    return it->second.record;
  }

  // Keeps what one load of `dir` saw; records of files no longer there are let go.
  void replace_dir(const fs::path& dir, std::map<std::string, platform::FileStamp> seen,
                   const std::vector<DocumentRecord>& records) {
    std::lock_guard lock(mutex_);
    const std::string prefix = (dir / "").native();
    for (auto it = records_.lower_bound(prefix);
         it != records_.end() && it->first.starts_with(prefix);)
      it = records_.erase(it);
    for (const auto& record : records) {
      const std::string key = (dir / (record.document_id + ".json")).native();
      if (auto at = seen.find(key); at != seen.end()) records_[key] = {at->second, record};
    }
  }

 private:
  struct Entry {
    platform::FileStamp stamp;
    DocumentRecord record;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> records_;
};

ParsedRecords& parsed_records() {
  static ParsedRecords cache;
  return cache;
}

// The load, also answering the names of the record temporaries it passed over, so that a writer
// can sweep the leftovers among them without listing the directory again.
Result<std::vector<DocumentRecord>> load_registry(const fs::path& cache_root,
                                                  std::vector<std::string>* temporaries) {
  const fs::path dir = registry_dir(cache_root);
  auto own = platform::own_metadata(dir);
  if (!own) return own.pass_on("Lettura registro: ");
  if (!*own) return std::vector<DocumentRecord>{};

  auto beside = restore_backups(dir);
  if (!beside) return beside.pass_on();

  auto listing = platform::list_directory(dir);
  if (auto* f = std::get_if<platform::ListFailure>(&listing))
    return fail((f->opening ? "Lettura registro: " : "Voce registro: ") + f->cause);
  std::vector<DocumentRecord> records;
  std::map<std::string, platform::FileStamp> seen;
  auto& parsed = parsed_records();
  const std::int64_t settled_before = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count() -
                                      kSettleNs;
  for (const auto& entry : std::get<std::vector<platform::DirEntry>>(listing)) {
    if (entry.kind == FileKind::Directory || entry.kind == FileKind::Link) continue;
    if (platform::path_extension(entry.name) != "json") {
      if (temporaries != nullptr && is_record_temporary(entry.name))
        temporaries->push_back(entry.name);
      continue;
    }
    const fs::path path = dir / entry.name;
    // Taken before the read: bytes newer than the stamp only cost a read at the next load.
    auto before = platform::own_metadata(path);
    if (before.ok() && *before && (*before)->is_regular() && (*before)->size <= kRecordFileLimit &&
        (*before)->stamp.changed_ns < settled_before) {
      seen.emplace(path.native(), (*before)->stamp);
      if (auto known = parsed.find(path, (*before)->stamp)) {
        records.push_back(std::move(*known));
        continue;
      }
    }
    auto bytes = read_registry_file(
        path, {"Metadati registro: ", "Record registro non sicuro", "Record registro troppo grande",
               "Lettura record: ", "Record registro troppo grande"});
    if (!bytes) return bytes.pass_on();
    auto record = parse_document_record(*bytes);
    if (!record) return record.pass_on("Record non valido: ");
    if (record->schema_version != 1 || entry.name != record->document_id + ".json")
      return fail("Record registro incoerente");
    records.push_back(std::move(*record));
  }
  parsed.replace_dir(dir, std::move(seen), records);
  std::stable_sort(records.begin(), records.end(),
                   [](const DocumentRecord& a, const DocumentRecord& b) {
                     return a.document_id < b.document_id;
                   });
  remove_backups_beside_loaded_records(*beside, records);
  return records;
}

void sweep_binding_leftovers(const fs::path& cache_root) {
  platform::sweep_leftovers(binding_dir(cache_root), ".tmp-", ".part");
}

}  // namespace

Result<std::vector<DocumentRecord>> load_document_registry(const fs::path& cache_root) {
  return load_registry(cache_root, nullptr);
}

void sweep_registry_leftovers(const fs::path& cache_root) {
  platform::sweep_leftovers(registry_dir(cache_root), ".tmp-", ".part");
  sweep_binding_leftovers(cache_root);
}

const DocumentRecord* find_document_record(const std::vector<DocumentRecord>& records,
                                           const std::string& source_id,
                                           const std::string& original_path) {
  for (const auto& r : records)
    if (r.source_id == source_id && r.original_path == original_path) return &r;
  return nullptr;
}

Status write_document_record(const fs::path& cache_root, const DocumentRecord& record,
                             bool update) {
  auto& files = platform::fs();
  const fs::path dir = registry_dir(cache_root);
  if (auto s = files.create_directories(dir); !s) return s.pass_on("Creazione registro: ");
  const fs::path record_path = dir / (record.document_id + ".json");
  const fs::path temporary = platform::temporary_path(dir, ".part");
  auto bytes = write_document_record_json(record);
  if (!bytes) return bytes.pass_on("Serializzazione registro: ");

  const platform::DurableWriteTexts texts{"Scrittura temporanea: ", "Scrittura temporanea: ",
                                          "Scrittura temporanea: ", "Finalizzazione registro: "};
  if (!update) return platform::replace_file_durably(temporary, record_path, *bytes, texts);
  // An update keeps the old record as a backup until the new one is in place.
  if (auto s = platform::write_new_file_durably(temporary, *bytes, texts); !s) return s;

  const fs::path backup = platform::backup_path(dir);
  if (auto s = files.rename(record_path, backup); !s) {
    (void)files.remove_file(temporary);
    return s.pass_on("Backup registro precedente fallito: ");
  }
  if (auto s = files.rename(temporary, record_path); !s) {
    auto restored = files.rename(backup, record_path);
    (void)files.remove_file(temporary);
    if (!restored) {
      const std::string gap(22, ' ');
      return fail("Aggiornamento fallito: " + s.error() + ";" + gap +
                  "ripristino fallito: " + restored.error() + ";" + gap + "backup disponibile in " +
                  lossy_utf8(backup.string()));
    }
    return s.pass_on("Aggiornamento registro fallito: ");
  }
  (void)files.sync_directory(dir);
  if (auto s = files.remove_file(backup); !s)
    std::fprintf(stderr, "Backup registro residuo in %s: %s\n", lossy_utf8(backup.string()).c_str(),
                 s.error().c_str());
  return {};
}

Result<DocumentRecord> register_document(const fs::path& cache_root, const std::string& source_id,
                                         const std::string& original_path,
                                         const std::string& cached_text_path,
                                         const std::string& original_sha256) {
  auto cached = platform::followed_metadata(cached_text_path);
  const bool cached_ok = !cached_text_path.empty() && cached_text_path.front() == '/' &&
                         cached.ok() && *cached && (*cached)->is_regular();
  if (is_blank(source_id) || original_path.empty() || original_path.front() != '/' || !cached_ok)
    return fail("Parametri registrazione non validi");
  if (!is_hex_text(original_sha256, 64)) return fail("Hash originale non valido");
  if (!is_valid_utf8(original_path)) return fail("Percorso originale non UTF-8");
  if (!is_valid_utf8(cached_text_path)) return fail("Percorso cache non UTF-8");

  auto lock = acquire_registry_lock(cache_root);
  if (!lock) return lock.pass_on();
  std::vector<std::string> temporaries;
  auto records = load_registry(cache_root, &temporaries);
  if (!records) return records.pass_on();
  const DocumentRecord* found = find_document_record(*records, source_id, original_path);
  if (found && found->original_sha256.size() == 64 && found->original_sha256 == original_sha256 &&
      found->cached_text_path == cached_text_path)
    return *found;
  if (auto writable = lock->check_writable(); !writable) return writable.pass_on();

  // Under the lock no running instance is writing a record or a binding: the temporaries found are
  // those of killed writes, and go once they are old enough.
  for (const auto& name : temporaries)
    (void)platform::remove_if_leftover(registry_dir(cache_root) / name);
  sweep_binding_leftovers(cache_root);

  DocumentRecord record;
  record.document_id = found ? found->document_id : "doc-" + uuid_v4();
  record.source_id = source_id;
  record.original_path = original_path;
  record.cached_text_path = cached_text_path;
  record.original_sha256 = original_sha256;
  if (auto s = write_document_record(cache_root, record, found != nullptr); !s) return s.pass_on();
  return record;
}

Result<std::vector<DocumentRecord>> list_source_documents(const fs::path& cache_root,
                                                          const std::string& source_id) {
  if (!is_valid_source_id(source_id)) return fail("ID fonte Knowledge non valido");
  Result<std::vector<DocumentRecord>> records = std::vector<DocumentRecord>{};
  {
    auto lock = acquire_registry_lock(cache_root);
    if (!lock) return lock.pass_on();
    records = load_document_registry(cache_root);
  }
  if (!records) return records;
  std::vector<DocumentRecord> mine;
  for (auto& r : *records)
    if (r.source_id == source_id) mine.push_back(std::move(r));
  return mine;
}

}  // namespace ts::knowledge
