#include "structured/structured_registry.h"

#include "base/json.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/uuid.h"
#include "knowledge/bindings.h"
#include "platform/directory_watch.h"
#include "platform/durable_file.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "structured/sidecar.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <unordered_set>
#include <variant>

namespace ts::structured {

namespace fs = std::filesystem;

Result<std::string> encode_record(const Record& record) {
  OrderedJson j;
  j["version"] = record.version;
  j["sourceId"] = record.source_id;
  j["originalPath"] = record.original_path;
  j["originalSha256"] = record.original_sha256;
  j["filename"] = record.filename;
  return json_compact(j);
}

Result<Record> decode_record(std::string_view text) {
  auto reader = StructReader::parse(text, "struct Record");
  if (!reader) return reader.pass_on();
  Record record;
  std::uint32_t version = 0;
  if (auto s = reader->read("version", version); !s) return s.pass_on();
  if (version > 255) return fail("version fuori intervallo: " + std::to_string(version));
  record.version = static_cast<std::uint8_t>(version);
  if (auto s = reader->read("sourceId", record.source_id); !s) return s.pass_on();
  if (auto s = reader->read("originalPath", record.original_path); !s) return s.pass_on();
  if (auto s = reader->read("originalSha256", record.original_sha256); !s) return s.pass_on();
  if (auto s = reader->read("filename", record.filename); !s) return s.pass_on();
  return record;
}

fs::path structured_registry_dir(const fs::path& cache_dir, std::string_view source_id) {
  return cache_dir / "structured-registry-v1" / sha256_hex(source_id);
}

Status ensure_structured_registry_dir(const fs::path& dir) {
  if (auto made = platform::fs().create_directories(dir); !made)
    return made.pass_on("Creazione registro strutturato: ");
  const auto own = platform::own_metadata(dir);
  if (!own) return own.pass_on("Registro strutturato: ");
  if (!*own || !(*own)->is_directory()) return fail("Registro strutturato non regolare");
  return {};
}

std::string path_sha256_hex(std::string_view path) {
  return sha256_hex(path);
}

std::string entry_file_name(std::string_view path_hash, std::uint64_t nanoseconds,
                            std::string_view uuid) {
  std::string time = std::to_string(nanoseconds);
  if (time.size() < 20) time.insert(0, 20 - time.size(), '0');
  std::string name(path_hash);
  name += '-';
  name += time;
  name += '-';
  name += uuid;
  name += ".json";
  return name;
}

std::optional<std::string> entry_name_prefix(const fs::path& entry) {
  const std::string name = entry.filename().native();
  if (name.size() < 64 || !is_valid_utf8(name)) return std::nullopt;
  // A continuation byte at 64 means a character straddles the boundary.
  if (name.size() > 64 && (static_cast<unsigned char>(name[64]) & 0xC0) == 0x80)
    return std::nullopt;
  return name.substr(0, 64);
}

void sort_entries_newest_first(std::vector<fs::path>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().native() > b.filename().native();
  });
}

Result<std::vector<fs::path>> list_document_entries(const fs::path& source_dir,
                                                    std::string_view path_hash) {
  std::error_code ec;
  fs::directory_iterator it(source_dir, ec);
  if (ec) return fail("Lettura registro: " + ec.message());
  std::vector<fs::path> found;
  std::size_t seen = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("Voce registro: " + ec.message());
    if (++seen > kMaxRegistryEntries) return fail("Registro strutturato troppo grande");
    // The hash is ASCII, so names of other documents are passed over before any conversion.
    const std::string& raw = it->path().native();
    const std::string_view raw_name = std::string_view(raw).substr(raw.rfind('/') + 1);
    if (!raw_name.starts_with(path_hash)) continue;
    const std::string name = lossy_utf8(raw_name);
    if (name.size() > 64 && name.starts_with(path_hash) && name[64] == '-' &&
        name.ends_with(".json"))
      found.push_back(it->path());
  }
  if (ec) return fail("Voce registro: " + ec.message());
  sort_entries_newest_first(found);
  return found;
}

Result<std::uint64_t> system_clock_nanoseconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  if (ns < 0) return fail("orologio di sistema precedente al 1970-01-01");
  return static_cast<std::uint64_t>(ns);
}

namespace {

// The first 64 bytes of an entry's name when it names an entry of some document (as
// list_document_entries keeps them: longer than 64 bytes, "-" as the 65th, ".json" at the end).
// The path hash is ASCII, so this holds of the raw name exactly when it holds of its text form.
std::optional<std::string_view> document_of_entry(std::string_view name) {
  if (name.size() <= 64 || name[64] != '-' || !name.ends_with(".json")) return std::nullopt;
  return name.substr(0, 64);
}

// What this process knows of one source directory: the names of all its entries, kept exact by
// the changes the kernel reports (platform/directory_watch.h), whoever makes them, so that a
// registration finds the entries of its document without listing the whole directory.
class SourceView {
 public:
  enum class State { Ready, TooLarge, Unavailable };
  std::mutex mutex;

  State refresh(const fs::path& dir) {
    auto own = platform::own_metadata(dir);
    if (!own || !*own || !(*own)->is_directory()) return forget();
    bool watched = watch_ && watch_->device() == (*own)->stamp.device &&
                   watch_->inode() == (*own)->stamp.inode;
    if (watched) {
      auto seen = watch_->take();
      if (seen.lost) {
        watched = false;
      } else if (valid_) {
        for (const auto& c : seen.changes) apply(c);
        if (names_.size() > kMaxRegistryEntries) return forget(State::TooLarge);
        return State::Ready;
      }
    }
    valid_ = false;
    // The watch starts before the listing: whatever changes from here on is reported.
    if (!watched) watch_ = platform::DirectoryWatch::start(dir);
    if (!watch_) return forget();
    auto listing = platform::list_directory(dir);
    if (std::holds_alternative<platform::ListFailure>(listing)) return forget();
    auto& entries = std::get<std::vector<platform::DirEntry>>(listing);
    if (entries.size() > kMaxRegistryEntries) return forget(State::TooLarge);
    names_.clear();
    documents_.clear();
    for (auto& entry : entries)
      apply({platform::DirectoryChange::Kind::Added, std::move(entry.name)});
    valid_ = true;
    return State::Ready;
  }

  // The entries of one document, newest first.
  std::vector<fs::path> document_entries(const fs::path& dir, const std::string& path_hash) const {
    std::vector<fs::path> out;
    auto it = documents_.find(path_hash);
    if (it == documents_.end()) return out;
    for (auto name = it->second.rbegin(); name != it->second.rend(); ++name)
      out.push_back(dir / *name);
    return out;
  }

  void removed(const std::string& name) { apply({platform::DirectoryChange::Kind::Removed, name}); }

 private:
  State forget(State why = State::Unavailable) {
    valid_ = false;
    watch_.reset();
    names_.clear();
    documents_.clear();
    return why;
  }

  void apply(const platform::DirectoryChange& c) {
    using Kind = platform::DirectoryChange::Kind;
    if (c.kind == Kind::Changed) return;
    const auto document = document_of_entry(c.name);
    if (c.kind == Kind::Added) {
      if (!names_.insert(c.name).second) return;
      if (document) documents_[std::string(*document)].insert(c.name);
      return;
    }
    if (names_.erase(c.name) == 0 || !document) return;
    auto it = documents_.find(std::string(*document));
    if (it == documents_.end()) return;
    it->second.erase(c.name);
    if (it->second.empty()) documents_.erase(it);
  }

  std::unique_ptr<platform::DirectoryWatch> watch_;
  bool valid_ = false;
  std::unordered_set<std::string> names_;                   // every entry, for the size limit
  std::map<std::string, std::set<std::string>> documents_;  // path hash -> its entries' names
};

// The views of the source directories in use; a few dozen at most.
using SourceViews = platform::ViewsByDirectory<SourceView, 32>;

SourceViews& source_views() {
  static auto* views = new SourceViews();  // never destroyed: used from pool threads at exit
  return *views;
}

// Keeps the 3 newest entries of the document. The entry just written always stays, even when a
// clock that stepped back gave it an older name than entries already there. The document's
// entries come from the source directory's view; only without one is the directory listed.
void prune_document_entries(const fs::path& source_dir, const std::string& path_hash,
                            const fs::path& own) {
  auto view = source_views().of(source_dir);
  std::lock_guard hold(view->mutex);
  std::vector<fs::path> entries;
  switch (view->refresh(source_dir)) {
    case SourceView::State::Ready:
      entries = view->document_entries(source_dir, path_hash);
      break;
    case SourceView::State::TooLarge:
      return;
    case SourceView::State::Unavailable: {
      auto listed = list_document_entries(source_dir, path_hash);
      if (!listed) return;
      entries = std::move(*listed);
      break;
    }
  }
  std::size_t kept = 1;  // the own entry
  for (const auto& entry : entries) {
    if (entry.filename() == own.filename()) continue;
    if (kept < kEntriesKept) {
      ++kept;
      continue;
    }
    const auto own_info = platform::own_metadata(entry);
    if (!own_info || !*own_info || (*own_info)->is_directory() || (*own_info)->is_link()) continue;
    if (platform::fs().remove_file(entry)) view->removed(entry.filename().native());
  }
}

}  // namespace

namespace {

enum class SidecarCheck { Load, AlreadyVerified };

Status register_entry(const fs::path& cache_dir, const std::string& source_id,
                      const std::string& path, const std::string& sha256,
                      const RegistryClock& clock, SidecarCheck sidecar) {
  if (!is_valid_source_id(source_id) || !platform::is_absolute_normal(path) ||
      !is_hex_text(sha256, 64))
    return fail("Identita' documento strutturato non valida");
  if (auto inside = knowledge::check_document_in_bound_folder(cache_dir, source_id, path); !inside)
    return inside.pass_on();
  const auto file_name = platform::final_component(path);
  if (!file_name || !is_valid_utf8(*file_name)) return fail("Nome originale non valido");
  // A registration never points at a missing result.
  if (sidecar == SidecarCheck::Load &&
      !load_structured_sidecar(structured_sidecar_path(cache_dir, sha256, *file_name), *file_name,
                               sha256))
    return fail("Estrazione strutturata non verificata: registro non aggiornato");
  const fs::path source_dir = structured_registry_dir(cache_dir, source_id);
  if (auto ready = ensure_structured_registry_dir(source_dir); !ready) return ready;
  if (!is_valid_utf8(path)) return fail("Percorso originale non UTF-8");

  auto text =
      encode_record(Record{1, source_id, path, ascii_lower(sha256), std::string(*file_name)});
  if (!text) return text.pass_on();
  if (text->size() > kMaxRecordBytes) return fail("Record troppo grande");

  auto now = clock();
  if (!now) return now.pass_on();
  const std::string path_hash = path_sha256_hex(path);
  const fs::path entry = source_dir / entry_file_name(path_hash, *now, uuid_v4());
  if (auto written = platform::write_new_file_durably(
          entry, *text, {"Creazione record: ", "Scrittura record: ", "Scrittura record: "});
      !written)
    return written;

  prune_document_entries(source_dir, path_hash, entry);
  return {};
}

}  // namespace

Status register_structured_entry(const fs::path& cache_dir, const std::string& source_id,
                                 const std::string& path, const std::string& sha256,
                                 const RegistryClock& clock) {
  return register_entry(cache_dir, source_id, path, sha256, clock, SidecarCheck::Load);
}

Status register_verified_structured_entry(const fs::path& cache_dir, const std::string& source_id,
                                          const std::string& path, const std::string& sha256,
                                          const RegistryClock& clock) {
  return register_entry(cache_dir, source_id, path, sha256, clock, SidecarCheck::AlreadyVerified);
}

}  // namespace ts::structured
