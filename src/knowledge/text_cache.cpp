/*
 * Keeps the text extracted from each DOCX original in a file cache under cache_root/v1/<sha256 of
 * the original path>/<entry>/, where each entry holds content.txt and metadata.json and is named
 * by a hash of the original's and the content's hashes. store_cached_text writes a new entry into
 * a staging directory and renames it into place, going through write_text_cache to set aside and
 * replace a differing entry. find_cached_text scans a path's entries for one whose metadata and
 * text pass every check, while load_text_cache follows a path recorded in the registry and fails
 * with a reason on any mismatch. sweep_text_cache_leftovers removes leftover staging and
 * quarantine directories.
 */
#include "knowledge/text_cache.h"

#include "base/json.h"
#include "base/os_error.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/uuid.h"
#include "platform/durable_file.h"
#include "platform/file_system.h"
#include "platform/leftovers.h"
#include "platform/paths.h"
#include "platform/safe_file.h"

#include <cstdio>

namespace ts::knowledge {

namespace fs = std::filesystem;

namespace {

// Binding the entry name to both hashes and the format tag gives the same original with different
// extracted text a different entry, and an entry whose metadata was changed no longer matches its
// name.
std::string entry_name(const std::string& original_sha256, const std::string& content_sha256) {
  return sha256_hex(original_sha256 + ":" + content_sha256 + ":v1");
}

// A cache file read without following links, regular, within `limit`; nullopt on any fault (the
// lookup skips such items silently).
std::optional<std::string> read_cache_file_quietly(const fs::path& path, std::uint64_t limit) {
  auto r = platform::read_regular_file(path, limit);
  if (auto* bytes = std::get_if<std::string>(&r)) return std::move(*bytes);
  return std::nullopt;
}

// The entry already holds exactly these files.
bool holds_same_entry(const fs::path& entry, const std::string& text, const std::string& metadata) {
  auto old_text = read_cache_file_quietly(entry / "content.txt", kContentFileLimit);
  auto old_meta = read_cache_file_quietly(entry / "metadata.json", kMetadataFileLimit);
  // Any unreadable or missing file counts as different.
  return old_text && old_meta && *old_text == text && *old_meta == metadata;
}

}  // namespace

Result<std::string> serialize_cache_metadata(const SavedCacheMetadata& m) {
  OrderedJson j;
  j["schemaVersion"] = m.schema_version;
  j["originalPath"] = m.original_path;
  j["originalFormat"] = m.original_format;
  j["originalBytes"] = m.original_bytes;
  j["originalSha256"] = m.original_sha256;
  j["contentSha256"] = m.content_sha256;
  // Keys are written in a fixed order, so the same fields always give the same bytes, which
  // holds_same_entry compares byte for byte.
  return json_pretty(j);
}

Result<SavedCacheMetadata> parse_cache_metadata(std::string_view bytes) {
  auto reader = StructReader::parse(bytes, "struct SavedCacheMetadata");
  if (!reader) return reader.pass_on();
  SavedCacheMetadata m;
  // Every field is read before any status is checked; the first failed read, in this order, is
  // returned.
  for (const Status& s : {reader->read("schemaVersion", m.schema_version),
                          reader->read("originalPath", m.original_path),
                          reader->read("originalFormat", m.original_format),
                          reader->read("originalBytes", m.original_bytes),
                          reader->read("originalSha256", m.original_sha256),
                          reader->read("contentSha256", m.content_sha256)})
    if (!s) return s.pass_on();
  return m;
}

fs::path cache_path_dir(const fs::path& cache_root, const std::string& original_path) {
  // Hashing the original path turns any path into a single directory name.
  return cache_root / "v1" / sha256_hex(original_path);
}

Result<std::optional<CacheHit>> find_cached_text(const fs::path& cache_root,
                                                 const std::string& original_path,
                                                 std::uint64_t original_bytes,
                                                 const std::string& original_sha256) {
  using Miss = std::optional<CacheHit>;
  const fs::path path_dir = cache_path_dir(cache_root, original_path);
  auto listing = platform::list_directory(path_dir);
  if (auto* f = std::get_if<platform::ListFailure>(&listing)) {
    // A path never cached is a plain miss; any other listing failure, or a failure on an item, is
    // an error.
    if (f->opening && f->not_found) return Miss();
    return fail((f->opening ? "Lettura indice cache: " : "Voce cache non leggibile: ") + f->cause);
  }
  for (const auto& item : std::get<std::vector<platform::DirEntry>>(listing)) {
    if (item.kind != platform::FileKind::Directory) continue;
    const fs::path entry = path_dir / item.name;
    auto meta_bytes = read_cache_file_quietly(entry / "metadata.json", kMetadataFileLimit);
    if (!meta_bytes) continue;
    auto meta = parse_cache_metadata(*meta_bytes);
    // The metadata must describe this original exactly, down to its byte count and hash, or the
    // entry is passed over.
    if (!meta || meta->schema_version != 1 || meta->original_format != "docx" ||
        meta->original_path != original_path || meta->original_bytes != original_bytes ||
        meta->original_sha256 != original_sha256)
      continue;
    // The name must equal the one recomputed from the metadata's hashes.
    if (item.name != entry_name(original_sha256, meta->content_sha256)) continue;
    auto text = read_cache_file_quietly(entry / "content.txt", kContentFileLimit);
    // A text that fails any check makes the entry a miss rather than an error, so another entry
    // may still match.
    if (!text || sha256_hex(*text) != meta->content_sha256 || !is_valid_utf8(*text) ||
        is_blank(*text))
      continue;
    // The first entry that passes every check wins, in the listing's order.
    return Miss(CacheHit{std::move(*text), (entry / "content.txt").string()});
  }
  return Miss();
}

// Expects staging to be a new directory inside path_dir holding nothing yet; returns the entry
// path on success.
Result<fs::path> write_text_cache(const fs::path& staging, const fs::path& entry,
                                  const fs::path& path_dir, const std::string& text,
                                  const std::string& metadata_bytes) {
  auto& files = platform::fs();
  // Both files and the staging directory reach the disk before the rename puts the entry in place.
  if (auto s = platform::write_new_file_durably(staging / "content.txt", text); !s)
    return s.pass_on("Scrittura TXT: ");
  if (auto s = platform::write_new_file_durably(staging / "metadata.json", metadata_bytes); !s)
    return s.pass_on("Scrittura metadati: ");
  (void)files.sync_directory(staging);

  // The rename is followed by a sync of the parent so that the new name itself reaches the disk.
  const auto put_in_place = [&]() -> Result<fs::path> {
    if (auto s = files.rename(staging, entry); !s) return s.pass_on("Finalizzazione cache: ");
    (void)files.sync_directory(path_dir);
    return entry;
  };
  auto existing = platform::followed_metadata(entry);
  // When the entry's metadata cannot be read or nothing is there, a plain rename is tried and
  // reports any failure.
  if (!existing || !*existing) return put_in_place();
  // A concurrent import may have put the identical entry in place since the caller looked: it
  // serves as it is, and replacing it would pull it from under the other writers.
  if (holds_same_entry(entry, text, metadata_bytes)) {
    (void)files.remove_all(staging);
    return entry;
  }
  // A fresh UUID keeps each quarantine name distinct, and the .corrupt- prefix is what the sweep
  // looks for.
  const fs::path quarantine = path_dir / (".corrupt-" + uuid_v4());
  // Held from before it becomes a quarantine until it is removed or put back, so that a sweep of
  // another instance never takes it: a quarantine keeps the modification time of the old entry.
  auto held = platform::hold_in_use(entry);
  if (auto s = files.rename(entry, quarantine); !s) {
    // Another writer moved the damaged entry aside first: ours goes in place as a new entry (or
    // finds theirs there, which the caller accepts when it is identical).
    if (auto now = platform::followed_metadata(entry); now && !*now) return put_in_place();
    return s.pass_on("Backup cache corrotta: ");
  }
  // If the new entry cannot go in, the old one is put back; only when that also fails does the
  // message name the quarantine where the old entry survives.
  if (auto s = files.rename(staging, entry); !s) {
    if (auto back = files.rename(quarantine, entry); !back) {
      const std::string gap(30, ' ');
      return fail("Sostituzione fallita: " + s.error() + ";" + gap +
                  "ripristino fallito: " + back.error() + ";" + gap + "recupero disponibile in " +
                  lossy_utf8(quarantine.string()));
    }
    return s.pass_on("Sostituzione cache fallita: ");
  }
  (void)files.sync_directory(path_dir);
  // The new entry is already in place, so a quarantine that cannot be removed is only reported and
  // left where it is.
  if (auto s = files.remove_all(quarantine); !s)
    std::fprintf(stderr, "Cache corrotta residua in %s: %s\n",
                 lossy_utf8(quarantine.string()).c_str(), s.error().c_str());
  return entry;
}

// Returns the path of the entry's content.txt, whether it was written now or was already present
// with identical files.
Result<std::string> store_cached_text(const fs::path& cache_root, const std::string& original_path,
                                      std::uint64_t original_bytes,
                                      const std::string& original_sha256, const std::string& text) {
  const std::string content_sha256 = sha256_hex(text);
  const fs::path path_dir = cache_path_dir(cache_root, original_path);
  const fs::path entry = path_dir / entry_name(original_sha256, content_sha256);
  auto metadata = serialize_cache_metadata(
      {1, original_path, "docx", original_bytes, original_sha256, content_sha256});
  if (!metadata) return metadata.pass_on("Serializzazione metadati: ");

  // An identical entry is reused as it is. Something at the entry name that is not itself a
  // directory, such as a link, is refused, while a differing real directory goes on to be
  // replaced.
  auto existing = platform::followed_metadata(entry);
  if (existing && *existing) {
    if (holds_same_entry(entry, text, *metadata)) return (entry / "content.txt").string();
    auto own = platform::own_metadata(entry);
    if (!own) return own.pass_on("Verifica cache: ");
    if (!*own || !(*own)->is_directory()) return fail("Cache non valida: percorso non sicuro");
  }

  auto& files = platform::fs();
  if (platform::sweep_due((cache_root / "v1").string())) sweep_text_cache_leftovers(cache_root);
  if (auto s = files.create_directories(path_dir); !s)
    return s.pass_on("Creazione directory cache: ");
  // Putting staging inside path_dir keeps the final rename within one directory.
  const fs::path staging = path_dir / (".tmp-" + uuid_v4());
  if (auto s = files.create_directory(staging); !s)
    return s.pass_on("Creazione cache temporanea: ");
  // Marked in use until it is renamed into place or removed, so no sweep takes it meanwhile.
  auto in_use = platform::hold_in_use(staging);
  auto written = write_text_cache(staging, entry, path_dir, text, *metadata);
  if (!written) {
    (void)files.remove_all(staging);
    // Another import of the same document (in this process or another instance) may have put the
    // identical entry in place first; its rename then refuses ours, and that entry serves as well.
    if (holds_same_entry(entry, text, *metadata)) return (entry / "content.txt").string();
    return written.pass_on();
  }
  return (entry / "content.txt").string();
}

// A missing or unreadable v1 directory means there is nothing to sweep; each path directory is
// swept for both staging and quarantine leftovers.
void sweep_text_cache_leftovers(const fs::path& cache_root) {
  const fs::path versions = cache_root / "v1";
  auto listing = platform::list_directory(versions);
  auto* path_dirs = std::get_if<std::vector<platform::DirEntry>>(&listing);
  if (path_dirs == nullptr) return;
  for (const auto& item : *path_dirs) {
    if (item.kind != platform::FileKind::Directory) continue;
    platform::sweep_leftovers(versions / item.name, ".tmp-");
    platform::sweep_leftovers(versions / item.name, ".corrupt-");
  }
}

Status check_cache_file(const fs::path& path, std::uint64_t limit) {
  auto own = platform::own_metadata(path);
  if (!own) return own.pass_on("File cache non disponibile: ");
  if (!*own) return fail("File cache non disponibile: " + os_error_text(ENOENT));
  // The file must be regular and no larger than limit; both failures share one message.
  if (!(*own)->is_regular() || (*own)->size > limit)
    return fail("File cache non sicuro o troppo grande");
  return {};
}

Result<std::string> load_text_cache(const fs::path& cache_root, const std::string& original_path,
                                    const std::string& original_sha256,
                                    const std::string& cached_text_path) {
  // Splits on '/' and reports any part that is exactly . or ..; the loop runs while i <= size so
  // the last part is tested, and empty parts from repeated slashes are not dots. /a/./b gives
  // true, /a..b/c gives false.
  const auto has_dot_component = [](std::string_view p) {
    std::size_t i = 0;
    while (i <= p.size()) {
      const std::size_t slash = std::min(p.find('/', i), p.size());
      const std::string_view part = p.substr(i, slash - i);
      if (part == "." || part == "..") return true;
      i = slash + 1;
    }
    return false;
  };
  const std::string root = cache_root.string();
  // Every path must be absolute and the original hash 64 hex characters before anything is read.
  if (root.empty() || root.front() != '/' || original_path.empty() ||
      original_path.front() != '/' || cached_text_path.empty() || cached_text_path.front() != '/' ||
      has_dot_component(cached_text_path) || !is_hex_text(original_sha256, 64, true))
    return fail("Parametri di recupero cache non validi");
  if (!iequals_ascii(platform::path_extension(original_path), "docx"))
    return fail("Formato originale non DOCX");

  const fs::path text_path(cached_text_path);
  const fs::path entry = text_path.parent_path();
  if (entry.empty() || entry == text_path) return fail("Percorso TXT senza directory");
  const fs::path path_dir = cache_path_dir(cache_root, original_path);
  // Together these pin the text path to exactly <path_dir>/<one entry>/content.txt: with path_dir
  // /c/v1/H, /c/v1/H/E/content.txt passes and /c/v1/H/E/x/content.txt does not.
  if (platform::path_file_name(cached_text_path) != "content.txt" || !entry.has_parent_path() ||
      platform::path_components(entry.parent_path().string()) !=
          platform::path_components(path_dir.string()))
    return fail("TXT esterno alla struttura cache prevista");

  // Each level from the root down must exist as a directory, checked in this order.
  for (const fs::path& dir : {cache_root, cache_root / "v1", path_dir, entry}) {
    auto own = platform::own_metadata(dir);
    if (!own) return own.pass_on("Directory cache non disponibile: ");
    if (!*own) return fail("Directory cache non disponibile: " + os_error_text(ENOENT));
    if (!(*own)->is_directory()) return fail("Directory cache non sicura");
  }

  const fs::path meta_path = entry / "metadata.json";
  // The path check runs first, then the file is opened without following links and its descriptor
  // is checked again, so the bytes read come from a regular file.
  if (auto s = check_cache_file(meta_path, kMetadataFileLimit); !s) return s.pass_on();
  auto meta_fd = platform::open_nofollow(meta_path);
  if (!meta_fd) return meta_fd.pass_on("Apertura metadati cache: ");
  auto meta_kind = platform::descriptor_metadata(meta_fd->get());
  if (!meta_kind || !meta_kind->is_regular()) return fail("File cache non sicuro o troppo grande");
  // Reading one byte past the limit reveals a file that grew after the check: with limit L,
  // reading L + 1 bytes means it is too large.
  auto meta_bytes = platform::read_capped(meta_fd->get(), kMetadataFileLimit + 1);
  if (!meta_bytes) return meta_bytes.pass_on("Lettura metadati cache: ");
  if (meta_bytes->size() > kMetadataFileLimit) return fail("Metadati cache troppo grandi");
  auto meta = parse_cache_metadata(*meta_bytes);
  if (!meta) return meta.pass_on("Metadati cache non validi: ");
  // The metadata must agree with the registry's path and hash, report an original of 1 to
  // kOriginalFileLimit bytes, and carry a 64-hex content hash.
  if (meta->schema_version != 1 || meta->original_format != "docx" ||
      meta->original_path != original_path || meta->original_sha256.size() != 64 ||
      meta->original_sha256 != original_sha256 || meta->original_bytes < 1 ||
      meta->original_bytes > kOriginalFileLimit || !is_hex_text(meta->content_sha256, 64, true))
    return fail("Metadati cache incoerenti con il registro");
  if (entry.filename().string() != entry_name(meta->original_sha256, meta->content_sha256))
    return fail("Versione cache non corrispondente agli hash");

  if (auto s = check_cache_file(text_path, kContentFileLimit); !s) return s.pass_on();
  auto text_fd = platform::open_nofollow(text_path);
  if (!text_fd) return text_fd.pass_on("Apertura TXT cache: ");
  auto text_kind = platform::descriptor_metadata(text_fd->get());
  if (!text_kind || !text_kind->is_regular()) return fail("File cache non sicuro o troppo grande");
  auto text = platform::read_capped(text_fd->get(), kContentFileLimit + 1);
  if (!text) return text.pass_on("Lettura TXT cache: ");
  // The same cap applies to the text, and its hash must equal the metadata's content hash.
  if (text->size() > kContentFileLimit || sha256_hex(*text) != meta->content_sha256)
    return fail("TXT cache danneggiato o non corrispondente");
  if (!is_valid_utf8(*text)) return fail("TXT cache non UTF-8");
  if (is_blank(*text)) return fail("TXT cache vuoto");
  return std::move(*text);
}

}  // namespace ts::knowledge
