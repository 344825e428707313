/*
 * Finds, for a request's failed documents, an earlier structured result that still holds, and
 * shapes the reply. recover_structured_from_registry checks the request against the source's bound
 * folder. It then groups the source's registry entries by the path hash that starts each name and
 * takes each document's newest entry with a valid identity. An item is given only when its
 * original matches a failed path or lies under a failed directory, still hashes to the recorded
 * digest and has a loading sidecar. recovered_structured_json turns the items into the command's
 * reply.
 */
#include "structured/structured_recovery.h"

#include "base/sha256.h"
#include "base/text.h"
#include "knowledge/bindings.h"
#include "platform/paths.h"
#include "platform/safe_file.h"
#include "structured/sidecar.h"
#include "structured/structured_registry.h"

#include <cstdlib>
#include <map>
#include <system_error>

namespace ts::structured {

namespace fs = std::filesystem;

bool is_strictly_inside_folder(std::string_view folder, std::string_view path) {
  return platform::is_absolute_normal(path) && platform::lies_strictly_under(path, folder);
}

// Example: "C:\Docs\A.pdf" becomes "c:/docs/a.pdf"; only ASCII letters change case.
std::string normalize_path_key(std::string_view path) {
  std::string key = ascii_lower(path);
  for (char& c : key)
    if (c == '\\') c = '/';
  return key;
}

// Each prefix ends in exactly one "/": "/x/Docs//" is stored as "/x/docs/".
FailedDirectories::FailedDirectories(const std::vector<std::string>& directories) {
  for (const auto& dir : directories) {
    std::string key = normalize_path_key(dir);
    while (!key.empty() && key.back() == '/') key.pop_back();
    key += '/';
    prefixes_.insert(std::move(key));
  }
}

bool FailedDirectories::contains(std::string_view path) const {
  if (prefixes_.empty()) return false;
  // Example: with prefix "/a/b/", the key "/a/b/c.pdf" matches at its fifth byte, while "/a/b/"
  // itself leaves nothing after the separator and does not.
  const std::string key = normalize_path_key(path);
  // A prefix ends in "/", so only the prefixes of the key that end at one of its separators, and
  // leave something after it, can match.
  for (std::size_t i = 0; i + 1 < key.size(); ++i)
    if (key[i] == '/' && prefixes_.count(key.substr(0, i + 1))) return true;
  return false;
}

std::optional<std::string> file_sha256(const fs::path& path) {
  auto file = platform::open_nofollow(path);
  if (!file) return std::nullopt;
  // Metadata is taken from the open descriptor, so the size and type checked are those of the file
  // that is then read.
  const auto info = platform::descriptor_metadata(file->get());
  if (!info || !info->is_regular() || info->size > kMaxOriginalBytes) return std::nullopt;
  const int fd = file->get();
  auto digest = sha256_of_file(
      [fd](char* buffer, std::size_t size) { return platform::read_some(fd, buffer, size); },
      64 * 1024, kMaxOriginalBytes);
  if (!digest) return std::nullopt;
  return std::move(*digest);
}

namespace {

bool is_hex64_prefixed_entry(std::string_view name) {
  // 64 hex characters, "-" and ".json" take 70 bytes, so a name must be longer to carry anything
  // between them.
  return name.size() > 70 && name.ends_with(".json") && name[64] == '-' &&
         is_hex_text(name.substr(0, 64), 64);
}

// A path as the page or a registration wrote it, strictly inside the bound (canonical) folder: on
// its components, or through an ancestor that resolves to the folder.
bool inside_folder(const std::string& folder, const std::string& path) {
  return is_strictly_inside_folder(folder, path) ||
         (platform::is_absolute_normal(path) && knowledge::lies_strictly_in_folder(path, folder));
}

// The entry's record when it is a readable entry whose identity holds for this source and folder.
std::optional<Record> read_valid_identity(const fs::path& entry, const std::string& source_id,
                                          const std::string& folder) {
  const auto bytes = platform::read_regular_file(entry, kMaxRecordBytes);
  if (!std::holds_alternative<std::string>(bytes)) return std::nullopt;
  auto record = decode_record(std::get<std::string>(bytes));
  if (!record) return std::nullopt;
  if (record->version != 1 || record->source_id != source_id ||
      !is_hex_text(record->original_sha256, 64))
    return std::nullopt;
  if (!inside_folder(folder, record->original_path)) return std::nullopt;
  const auto name = platform::final_component(record->original_path);
  if (!name || !is_valid_utf8(*name) || *name != record->filename) return std::nullopt;
  // The entry's name must start with the hash of the path it records, so a record filed under one
  // document cannot speak for another.
  if (path_sha256_hex(record->original_path) != entry_name_prefix(entry)) return std::nullopt;
  return std::move(*record);
}

}  // namespace

Result<std::vector<RecoveredStructuredItem>> recover_structured_from_registry(
    const fs::path& cache_dir, const std::string& source_id, const std::string& folder_path,
    const std::vector<std::string>& failed_paths,
    const std::vector<std::string>& failed_directories) {
  // The limit counts failed paths and directories together, so 5000 in all.
  if (!is_valid_source_id(source_id) || !platform::is_absolute_normal(folder_path) ||
      failed_paths.size() + failed_directories.size() > kMaxFailedItems)
    return fail("Richiesta recupero strutturato non valida");

  auto bound = knowledge::load_source_binding(cache_dir, source_id);
  if (!bound) return bound.pass_on();
  if (!*bound) return fail("Fonte Knowledge non associata");
  const std::string folder = (*bound)->folder_path;

  // The requested folder must resolve to the folder the source is bound to, or the request is
  // refused.
  const auto canonical = platform::canonical_path(folder_path);
  if (!canonical) return canonical.pass_on("Cartella Knowledge non disponibile: ");
  if (!platform::same_components(*canonical, folder))
    return fail("Associazione cartella Knowledge non corrispondente");

  // Any single path outside the bound folder fails the whole request rather than being skipped.
  for (const auto* list : {&failed_paths, &failed_directories})
    for (const auto& p : *list)
      if (!inside_folder(folder, p)) return fail("Percorso errore fuori dalla Knowledge");

  std::vector<RecoveredStructuredItem> items;
  if (failed_paths.empty() && failed_directories.empty()) return items;

  std::unordered_set<std::string> keys;
  for (const auto& p : failed_paths) keys.insert(normalize_path_key(p));
  const FailedDirectories dirs(failed_directories);

  const fs::path source_dir = structured_registry_dir(cache_dir, source_id);
  const auto reached = platform::followed_metadata(source_dir);
  // A registry directory that cannot be reached means no registrations, so the reply is empty
  // rather than an error.
  if (!reached || !*reached) return items;  // the source never registered anything
  const auto own = platform::own_metadata(source_dir);
  if (!own) return own.pass_on();
  // The directory itself must be a real directory, not a link.
  if (!*own || !(*own)->is_directory()) return fail("Registro strutturato non regolare");

  // A std::map, so the reply lists documents in ascending path-hash order.
  std::map<std::string, std::vector<fs::path>> groups;
  std::error_code ec;
  fs::directory_iterator it(source_dir, ec);
  if (ec) return fail(ec.message());
  std::size_t seen_entries = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(ec.message());
    // Every entry counts toward the limit, including names that are not registry entries.
    if (++seen_entries > kMaxRegistryEntries) return fail("Registro strutturato troppo grande");
    const std::string name = lossy_utf8(it->path().filename().native());
    if (is_hex64_prefixed_entry(name)) groups[name.substr(0, 64)].push_back(it->path());
  }
  if (ec) return fail(ec.message());

  std::unordered_set<std::string> seen_paths;
  for (auto& [prefix, entries] : groups) {
    // Names carry zero-padded 20-digit nanoseconds after the hash, so descending byte order is
    // newest first.
    sort_entries_newest_first(entries);
    std::optional<Record> record;
    for (const auto& entry : entries)
      if ((record = read_valid_identity(entry, source_id, folder))) break;
    // The newest entry with a valid identity decides for its document; older ones are never tried.
    if (!record) continue;
    const std::string& original = record->original_path;
    if (!keys.count(normalize_path_key(original)) && !dirs.contains(original)) continue;
    // A document whose normal path was already given is not given a second time.
    if (!seen_paths.insert(platform::normal_path(original)).second) continue;
    if (!knowledge::check_document_in_bound_folder(cache_dir, source_id, original)) continue;
    const auto digest = file_sha256(original);
    // An original changed since its registration no longer matches its recorded digest and is
    // skipped.
    if (!digest || *digest != record->original_sha256) continue;
    // The sidecar is found from the recorded digest and file name, the same key its writer used.
    auto result = load_structured_sidecar(
        structured_sidecar_path(cache_dir, record->original_sha256, record->filename),
        record->filename, record->original_sha256);
    if (!result) continue;
    items.push_back({original, record->original_sha256, std::move(*result)});
  }
  return items;
}

// Items keep their order; each is moved from, and every entry is marked as a cache hit.
OrderedJson recovered_structured_json(std::vector<RecoveredStructuredItem> items) {
  OrderedJson reply = OrderedJson::array();
  for (auto& item : items) {
    OrderedJson entry;
    entry["path"] = std::move(item.path);
    entry["originalSha256"] = std::move(item.original_sha256);
    entry["result"] = OrderedJson(item.result);
    entry["cacheHit"] = true;
    reply.push_back(std::move(entry));
  }
  return reply;
}

}  // namespace ts::structured
