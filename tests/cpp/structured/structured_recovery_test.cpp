/*
 * Tests recovery of earlier structured extraction results from the registry, so that documents
 * whose extraction failed can reuse them. The first two tests cover path containment and
 * failed-directory matching. The Recovery fixture builds real state with put, which writes an
 * original, its sidecar and one registry entry. The remaining tests call
 * recover_structured_from_registry on that state. They check request validation, selection by
 * failed path or directory, that the newest readable entry decides for each document, and that
 * both the unchanged original and its sidecar are required.
 */
#include "structured/structured_recovery.h"

#include "fixture.h"
#include "structured/extractor_answer.h"
#include "structured/sidecar.h"
#include "structured/structured_registry.h"

#include <gtest/gtest.h>

namespace ts::structured {
namespace {

using namespace ts::structured::testing;

// Containment is judged by path components, not string prefixes: "/kk" is not inside "/k". The
// folder itself, with or without a trailing slash, is not strictly inside. Any "." or ".."
// component, or a relative path, gives false, and the comparison is case-sensitive ("/K").
TEST(FailedPaths, StrictlyInsideFolderComparesComponents) {
  struct Case {
    const char* folder;
    const char* path;
    bool inside;
  } cases[] = {
      {"/k", "/k/a.pdf", true},   {"/k", "/k", false},       {"/k", "/k/", false},
      {"/k", "/kk/a.pdf", false}, {"/k", "/k//sub/a", true}, {"/k", "/k/./a", false},
      {"/k", "/k/../a", false},   {"/k", "k/a", false},      {"/k/", "/k/a", true},
      {"/K", "/k/a", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_strictly_inside_folder(c.folder, c.path), c.inside) << c.path;
}

// Keys are lowercased and backslashes become slashes. A failed directory contains only paths
// strictly below it, so "/k/Sub" and "/k/Sub/" are not under it and "Sub2" is a different
// component; trailing separators on the directory, doubled or not, are ignored.
TEST(FailedPaths, KeysIgnoreCaseAndSeparatorKind) {
  EXPECT_EQ(normalize_path_key("/K/Sub\\Dati.CSV"), "/k/sub/dati.csv");
  const FailedDirectories dirs({"/k/Sub/", "/k/Altro\\\\"});
  struct Case {
    const char* path;
    bool under;
  } cases[] = {
      {"/k/Sub/a.csv", true}, {"/k/sub/deep/b.pdf", true}, {"/k/Sub", false},
      {"/k/Sub/", false},     {"/k/Sub2/a.csv", false},    {"/k/altro/x.xls", true},
      {"/k/a.csv", false},    {"\\k\\SUB\\a.csv", true},
  };
  for (const auto& c : cases) EXPECT_EQ(dirs.contains(c.path), c.under) << c.path;
  // An empty directory set contains nothing.
  EXPECT_FALSE(FailedDirectories({}).contains("/k/a"));
}

class Recovery : public StructuredTree {
 protected:
  // Each clock call adds 1000 before returning, so the first put registers at 1,001,000 and the
  // next at 1,002,000; a later put is always the newer entry.
  std::uint64_t now = 1'000'000;
  RegistryClock clock = [this]() -> Result<std::uint64_t> { return now += 1000; };

  // Writes the original, its sidecar and one registry entry, as an extraction would.
  std::string put(const std::string& relative, const std::string& content) {
    // fs::path converts to std::string on return, so callers compare plain absolute path strings.
    const fs::path path = folder / relative;
    write_file(path, content);
    const std::string sha = sha256_hex(content), name = path.filename();
    const Value answer = {
        {"filename", name}, {"sha256", sha}, {"status", "ok"}, {"texts", {content}}};
    // The sidecar is keyed by the content digest and filename; it is written before registration,
    // which refuses documents without one.
    auto value = parse_extractor_result(answer.dump(), name, sha);
    EXPECT_TRUE(
        write_structured_index(structured_sidecar_path(cache_dir, sha, name), *value, name, sha)
            .ok());
    EXPECT_TRUE(register_structured_entry(cache_dir, source, path, sha, clock).ok());
    return path;
  }

  // The fixture's cache, source and folder are always passed; failed directories default to none.
  Result<std::vector<RecoveredStructuredItem>> recover(const std::vector<std::string>& paths,
                                                       const std::vector<std::string>& dirs = {}) {
    return recover_structured_from_registry(cache_dir, source, folder, paths, dirs);
  }

  // Sorted so that comparisons do not depend on the order items are recovered in.
  static std::vector<std::string> paths_of(const std::vector<RecoveredStructuredItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.path);
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path source_dir() const { return structured_registry_dir(cache_dir, source); }
};

// Every case must fail with exactly the listed message. The failure limit counts paths and
// directories together: 4,999 paths plus 2 directories make 5,001 and are refused, while 5,000
// paths pass below. "another folder" exists but is not the one bound to the source.
TEST_F(Recovery, RefusesBadRequests) {
  const std::string in = folder / "a.csv";
  const fs::path other = tree.path() / "altra";
  fs::create_directories(other);
  struct Case {
    const char* label;
    std::string source_id, folder_path;
    std::vector<std::string> paths, dirs;
    const char* error;
  } cases[] = {
      {"blank source", " \t ", folder, {in}, {}, "Richiesta recupero strutturato non valida"},
      {"relative folder", "fonte", "k", {in}, {}, "Richiesta recupero strutturato non valida"},
      {"folder with ..",
       "fonte",
       folder.string() + "/../k",
       {in},
       {},
       "Richiesta recupero strutturato non valida"},
      {"5,001 failures",
       "fonte",
       folder,
       std::vector<std::string>(4999, in),
       {in, in},
       "Richiesta recupero strutturato non valida"},
      {"unbound source", "ignota", folder, {in}, {}, "Fonte Knowledge non associata"},
      {"another folder",
       "fonte",
       other,
       {in},
       {},
       "Associazione cartella Knowledge non corrispondente"},
      {"failed path outside",
       "fonte",
       folder,
       {other / "a.csv"},
       {},
       "Percorso errore fuori dalla Knowledge"},
      {"failed directory is the folder",
       "fonte",
       folder,
       {},
       {folder},
       "Percorso errore fuori dalla Knowledge"},
  };
  for (const auto& c : cases) {
    const auto r =
        recover_structured_from_registry(cache_dir, c.source_id, c.folder_path, c.paths, c.dirs);
    ASSERT_FALSE(r.ok()) << c.label;
    EXPECT_EQ(r.error(), c.error) << c.label;
  }
  // A folder that does not exist is reported with a message prefix followed by details.
  const auto missing =
      recover_structured_from_registry(cache_dir, source, (folder / "nope").string(), {in}, {});
  EXPECT_TRUE(missing.error().starts_with("Cartella Knowledge non disponibile: "))
      << missing.error();
  // The folder given in another form that resolves to the bound one is accepted; 5,000 are allowed.
  EXPECT_TRUE(recover_structured_from_registry(cache_dir, source, folder.string() + "//",
                                               std::vector<std::string>(5000, in), {})
                  .ok());
}

TEST_F(Recovery, EmptyAnswersWithoutRegistryOrFailures) {
  const std::string doc = folder / "a.csv";
  auto none = recover({doc});
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE(none->empty());
  // With nothing failed the registry is not read at all, even a broken one.
  fs::create_directories(source_dir().parent_path());
  write_file(source_dir(), "not a directory");
  EXPECT_TRUE(recover({}, {})->empty());
  EXPECT_EQ(recover({doc}).error(), "Registro strutturato non regolare");
}

TEST_F(Recovery, SelectsByFailedPathAndByFailedDirectory) {
  const std::string a = put("Sub/a.csv", "uno");
  const std::string b = put("Sub2/b.csv", "due");
  const std::string c = put("c.xlsx", "tre");
  // On POSIX the backslash is part of the filename, but the key turns it into a separator, so
  // "X/DATI.CSV" below matches it.
  const std::string d = put("x\\dati.csv", "quattro");  // a name with a backslash in it

  // The directory with a trailing slash selects a but not b, which sits in Sub2.
  const auto by_dir = recover({}, {(folder / "Sub").string() + "/"});
  ASSERT_TRUE(by_dir.ok()) << by_dir.error();
  EXPECT_EQ(paths_of(*by_dir), std::vector<std::string>{a});

  const auto by_path = recover({c, folder.string() + "/X/DATI.CSV"});
  ASSERT_TRUE(by_path.ok()) << by_path.error();
  EXPECT_EQ(paths_of(*by_path), (std::vector<std::string>{c, d}));

  // b is selected by path and a by directory; the result order is not fixed, so the item is found
  // by path.
  const auto all = recover({b}, {(folder / "Sub").string()});
  ASSERT_TRUE(all.ok()) << all.error();
  ASSERT_EQ(all->size(), 2u);
  const auto& item = all->front().path == a ? all->front() : all->back();
  EXPECT_EQ(item.original_sha256, sha256_hex("uno"));
  EXPECT_EQ(item.result["texts"][0], "uno");
}

// Both puts write a.csv, the second at the later clock time. Once the file holds "prima" again,
// the newest entry's digest no longer matches and nothing is recovered; the older matching entry
// is not consulted.
TEST_F(Recovery, TheNewestValidEntryDecidesForItsDocument) {
  const std::string doc = put("a.csv", "prima");
  put("a.csv", "dopo");
  // Newest entry says "dopo", the file says "prima" again: nothing, though an older entry matches.
  write_file(doc, "prima");
  EXPECT_TRUE(recover({doc})->empty());
  write_file(doc, "dopo");
  EXPECT_EQ(recover({doc})->size(), 1u);
  write_file(doc, "cambiato");
  EXPECT_TRUE(recover({doc})->empty());
}

TEST_F(Recovery, UnreadableNewerEntriesAreSkipped) {
  const std::string doc = put("a.csv", "ciao");
  const auto listed = *list_document_entries(source_dir(), path_sha256_hex(doc));
  const std::string good = read_file(listed.front());
  const std::string hash = path_sha256_hex(doc);
  // Times from nine billion up sort above every clock value used by put, so these entries are
  // tried first.
  const auto newer = [&](std::uint64_t t) {
    return source_dir() / entry_file_name(hash, t, "00000000-0000-4000-8000-000000000000");
  };

  // Skipped in turn: malformed JSON, an entry naming another source, one of 8,193 bytes, a
  // directory and a symlink; the real entry then still decides.
  write_file(newer(9'000'000'000), "{not json");
  std::string foreign = good;
  // The quoted source value is swapped, so the record belongs to another source.
  foreign.replace(foreign.find("\"fonte\""), 7, "\"altra\"");
  write_file(newer(9'000'000'001), foreign);
  // Trailing whitespace is accepted by decoding, so only the size rejects this entry.
  write_file(newer(9'000'000'002), good + std::string(8193 - good.size(), ' '));  // 8,193 bytes
  fs::create_directory(newer(9'000'000'003));
  fs::create_symlink(listed.front(), newer(9'000'000'004));
  auto r = recover({doc});
  ASSERT_EQ(r->size(), 1u);

  // An entry of exactly 8,192 bytes is read and decides: its original changed, so nothing.
  std::string stale = good;
  // The original digest is replaced by 64 'e' characters, so this newest entry no longer matches
  // the file.
  stale.replace(stale.find(sha256_hex("ciao")), 64, std::string(64, 'e'));
  write_file(newer(9'000'000'005), stale + std::string(8192 - stale.size(), ' '));
  EXPECT_TRUE(recover({doc})->empty());
}

// Each case lacks one requirement: the sidecar, the original, or a regular file as the original.
TEST_F(Recovery, NeedsTheOriginalAndItsSidecar) {
  const std::string doc = put("a.csv", "ciao");
  fs::remove(structured_sidecar_path(cache_dir, sha256_hex("ciao"), "a.csv"));
  EXPECT_TRUE(recover({doc})->empty());
  const std::string gone = put("b.csv", "x");
  fs::remove(gone);
  EXPECT_TRUE(recover({gone})->empty());
  // An original replaced by a link, even to identical bytes, is not recovered.
  const std::string linked = put("c.csv", "y");
  write_file(tree.path() / "copy.csv", "y");
  fs::remove(linked);
  fs::create_symlink(tree.path() / "copy.csv", linked);
  EXPECT_TRUE(recover({linked})->empty());
}

}  // namespace
}  // namespace ts::structured
