#include "knowledge/document_registry.h"

#include "base/text.h"
#include "base/uuid.h"
#include "knowledge/registry_lock.h"
#include "platform/directory_watch.h"
#include "platform/durable_file.h"
#include "platform/file_system.h"
#include "platform/leftovers.h"
#include "platform/paths.h"
#include "platform/safe_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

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

// Puts back the backups whose record is missing; answers those whose record stands. `moved` tells
// whether it renamed anything.
Result<std::vector<BackupBesideRecord>> restore_backups(const fs::path& dir, bool& moved) {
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
    moved = true;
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
// Answers whether it removed anything.
bool remove_backups_beside_loaded_records(const std::vector<BackupBesideRecord>& beside,
                                          const std::vector<DocumentRecord>& sorted_records) {
  bool removed = false;
  for (const auto& b : beside) {
    const auto at = std::lower_bound(
        sorted_records.begin(), sorted_records.end(), b.document_id,
        [](const DocumentRecord& r, const std::string& id) { return r.document_id < id; });
    if (at == sorted_records.end() || at->document_id != b.document_id) continue;
    removed = true;
    if (auto s = platform::fs().remove_file(b.backup); !s)
      std::fprintf(stderr, "Backup registro residuo in %s: %s\n",
                   lossy_utf8(b.backup.string()).c_str(), s.error().c_str());
  }
  return removed;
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

// The whole load of an existing registry directory, also answering the names of the record
// temporaries it passed over, so that a writer can sweep the leftovers among them without listing
// the directory again, and whether it changed the directory itself (a backup put back or removed).
Result<std::vector<DocumentRecord>> read_registry_dir(const fs::path& dir,
                                                      std::vector<std::string>& temporaries,
                                                      bool& changed) {
  auto beside = restore_backups(dir, changed);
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
      if (is_record_temporary(entry.name)) temporaries.push_back(entry.name);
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
  if (remove_backups_beside_loaded_records(*beside, records)) changed = true;
  return records;
}

bool is_backup_name(std::string_view name) {
  return starts_with(name, ".backup-") && ends_with(name, ".bak");
}

// The names a load reads: records and backups. The lock file, temporaries and the bindings'
// directory are passed over by every load, so changes to them leave its answer as it was.
bool load_reads(std::string_view name) {
  return platform::path_extension(name) == "json" || is_backup_name(name);
}

// What this process knows of one registry directory between operations: the answer of its last
// whole load, kept only while the kernel reports no change to any name a load reads (so records
// written, replaced or removed by another instance, by one killed halfway or by hand are read
// again at once), plus this process's own writes, which it applies itself. Without a watch (no
// inotify) every operation loads the whole registry, as before.
class RegistryView {
 public:
  std::mutex mutex;  // held by the operation that uses the view, after the registry lock

  // The records as a load of `dir` answers them now.
  Result<const RegistryView*> refresh(const fs::path& dir) {
    auto own = platform::own_metadata(dir);
    if (!own) return own.pass_on("Lettura registro: ");
    if (!*own) {
      forget();
      return this;
    }
    const auto& info = **own;
    bool watched =
        watch_ && watch_->device() == info.stamp.device && watch_->inode() == info.stamp.inode;
    if (watched) {
      const auto seen = watch_->take();
      if (seen.lost) {
        watched = false;
      } else {
        note_temporaries(seen);
        if (valid_ && std::none_of(seen.changes.begin(), seen.changes.end(),
                                   [](const auto& c) { return load_reads(c.name); }))
          return this;
      }
    }
    valid_ = false;
    // The watch starts before the reading: whatever changes from here on is reported.
    if (!watched) watch_ = platform::DirectoryWatch::start(dir);
    std::vector<std::string> found_temporaries;
    bool changed = false;
    auto records = read_registry_dir(dir, found_temporaries, changed);
    if (!records) return records.pass_on();
    assign(*records);
    temporaries_ = {found_temporaries.begin(), found_temporaries.end()};
    // A load that put a backup back or removed one answers what it saw, but its own changes are
    // reported like anyone's: the next operation loads once more.
    valid_ = watch_ != nullptr && !changed;
    return this;
  }

  // The record temporaries in the directory: those the last whole load passed over, and those
  // that came or went since.
  std::vector<std::string> temporaries() const {
    return {temporaries_.begin(), temporaries_.end()};
  }

  // Before this process changes the directory: the view no longer holds what a load would answer
  // unless `note_own_write` says otherwise. Answers whether it held it until now.
  bool suspend() { return std::exchange(valid_, false); }

  // After this process wrote `record` (as `record_name`, with `backup_name` during an update):
  // the view takes the record, unless something else that a load reads changed meanwhile.
  void note_own_write(bool held, const DocumentRecord& record, std::string_view record_name,
                      std::string_view backup_name) {
    if (!held || !watch_) return;
    const auto seen = watch_->take();
    note_temporaries(seen);
    const bool others =
        seen.lost || std::any_of(seen.changes.begin(), seen.changes.end(), [&](const auto& c) {
          return load_reads(c.name) && c.name != record_name && c.name != backup_name;
        });
    if (others) return;
    put(record);
    valid_ = true;
  }

  void forget() {
    valid_ = false;
    watch_.reset();
    assign({});
    temporaries_.clear();
  }

  // The first record, in documentId order, of (source id, original path).
  const DocumentRecord* find(const std::string& source_id, const std::string& original_path) const {
    auto it = by_document_.find({source_id, original_path});
    if (it == by_document_.end() || it->second.empty()) return nullptr;
    return &by_id_.at(*it->second.begin());
  }

  std::vector<DocumentRecord> records(const std::string* source_id = nullptr) const {
    std::vector<DocumentRecord> out;
    for (const auto& [id, r] : by_id_)
      if (source_id == nullptr || r.source_id == *source_id) out.push_back(r);
    return out;
  }

 private:
  void note_temporaries(const platform::DirectoryChanges& seen) {
    for (const auto& c : seen.changes) {
      if (!is_record_temporary(c.name)) continue;
      if (c.kind == platform::DirectoryChange::Kind::Added) temporaries_.insert(c.name);
      if (c.kind == platform::DirectoryChange::Kind::Removed) temporaries_.erase(c.name);
    }
  }

  void assign(const std::vector<DocumentRecord>& records) {
    by_id_.clear();
    by_document_.clear();
    for (const auto& r : records) put(r);
  }

  void put(const DocumentRecord& record) {
    if (auto old = by_id_.find(record.document_id); old != by_id_.end()) {
      auto it = by_document_.find({old->second.source_id, old->second.original_path});
      if (it != by_document_.end()) {
        it->second.erase(record.document_id);
        if (it->second.empty()) by_document_.erase(it);
      }
    }
    by_id_[record.document_id] = record;
    by_document_[{record.source_id, record.original_path}].insert(record.document_id);
  }

  std::unique_ptr<platform::DirectoryWatch> watch_;
  bool valid_ = false;
  std::map<std::string, DocumentRecord> by_id_;  // byte order of documentId, like a load's sort
  std::map<std::pair<std::string, std::string>, std::set<std::string>> by_document_;
  std::set<std::string> temporaries_;
};

// The views of the registry directories this process has used; a few at most.
using RegistryViews = platform::ViewsByDirectory<RegistryView, 8>;

RegistryViews& registry_views() {
  static auto* views = new RegistryViews();  // never destroyed: used from pool threads at exit
  return *views;
}

void sweep_binding_leftovers(const fs::path& cache_root) {
  platform::sweep_leftovers(binding_dir(cache_root), ".tmp-", ".part");
}

// The record write protocol; the caller holds the lock and the view's mutex.
Status write_record(const fs::path& cache_root, const DocumentRecord& record, bool update,
                    RegistryView& view) {
  auto& files = platform::fs();
  const fs::path dir = registry_dir(cache_root);
  // Whatever happens from here on may change the directory: unless the write succeeds as planned,
  // the next operation loads it.
  const bool held = view.suspend();
  if (auto s = files.create_directories(dir); !s) return s.pass_on("Creazione registro: ");
  const std::string record_name = record.document_id + ".json";
  const fs::path record_path = dir / record_name;
  const fs::path temporary = platform::temporary_path(dir, ".part");
  auto bytes = write_document_record_json(record);
  if (!bytes) return bytes.pass_on("Serializzazione registro: ");

  const platform::DurableWriteTexts texts{"Scrittura temporanea: ", "Scrittura temporanea: ",
                                          "Scrittura temporanea: ", "Finalizzazione registro: "};
  if (!update) {
    if (auto s = platform::replace_file_durably(temporary, record_path, *bytes, texts); !s)
      return s;
    view.note_own_write(held, record, record_name, {});
    return {};
  }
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
  if (auto s = files.remove_file(backup); !s) {
    std::fprintf(stderr, "Backup registro residuo in %s: %s\n", lossy_utf8(backup.string()).c_str(),
                 s.error().c_str());
    return {};
  }
  view.note_own_write(held, record, record_name, backup.filename().native());
  return {};
}

}  // namespace

Result<std::vector<DocumentRecord>> load_document_registry(const fs::path& cache_root) {
  const fs::path dir = registry_dir(cache_root);
  auto view = registry_views().of(dir);
  std::lock_guard hold(view->mutex);
  auto current = view->refresh(dir);
  if (!current) return current.pass_on();
  return (*current)->records();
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
  auto view = registry_views().of(registry_dir(cache_root));
  std::lock_guard hold(view->mutex);
  return write_record(cache_root, record, update, *view);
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
  const fs::path dir = registry_dir(cache_root);
  auto view = registry_views().of(dir);
  std::lock_guard hold(view->mutex);
  auto current = view->refresh(dir);
  if (!current) return current.pass_on();
  const DocumentRecord* found = (*current)->find(source_id, original_path);
  if (found && found->original_sha256.size() == 64 && found->original_sha256 == original_sha256 &&
      found->cached_text_path == cached_text_path)
    return *found;
  if (auto writable = lock->check_writable(); !writable) return writable.pass_on();

  // Under the lock no running instance is writing a record or a binding: the temporaries found are
  // those of killed writes, and go once they are old enough.
  for (const auto& name : view->temporaries()) (void)platform::remove_if_leftover(dir / name);
  sweep_binding_leftovers(cache_root);

  DocumentRecord record;
  record.document_id = found ? found->document_id : "doc-" + uuid_v4();
  record.source_id = source_id;
  record.original_path = original_path;
  record.cached_text_path = cached_text_path;
  record.original_sha256 = original_sha256;
  if (auto s = write_record(cache_root, record, found != nullptr, *view); !s) return s.pass_on();
  return record;
}

Result<std::vector<DocumentRecord>> list_source_documents(const fs::path& cache_root,
                                                          const std::string& source_id) {
  if (!is_valid_source_id(source_id)) return fail("ID fonte Knowledge non valido");
  auto lock = acquire_registry_lock(cache_root);
  if (!lock) return lock.pass_on();
  const fs::path dir = registry_dir(cache_root);
  auto view = registry_views().of(dir);
  std::lock_guard hold(view->mutex);
  auto current = view->refresh(dir);
  if (!current) return current.pass_on();
  return (*current)->records(&source_id);
}

}  // namespace ts::knowledge
