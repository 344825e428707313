/*
 * Exercises the on-disk text cache, which is keyed by an original document's path, byte length and
 * SHA-256. store_cached_text writes an entry directory holding content.txt and metadata.json,
 * find_cached_text looks an entry up, and load_text_cache reloads a given content path after
 * checking it. The fixture stores under a scratch root with one fixed original path and digest. It
 * counts entry directories under cache_path_dir to tell reuse apart from new writes. The tests
 * cover hits and misses, tampered or linked files, parameter checks, failing renames through a
 * substituted file system, and concurrent identical stores.
 */
#include "knowledge/text_cache.h"
#include "base/sha256.h"
#include "knowledge_fixture.h"
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <thread>

namespace ts::knowledge {
namespace {

using testing::read_file;
using testing::ScratchDir;
using testing::write_file;
namespace fs = std::filesystem;

class TextCache : public ::testing::Test {
 protected:
  ScratchDir scratch;
  fs::path root = scratch / "knowledge-cache";
  const std::string original = "/home/u/Dati/a.docx";
  const std::string sha = sha256_hex("original bytes");

  // Stores text for the fixed original with length 14. An empty digest means the fixture's sha, so
  // a test passes a digest only to stand for another version of the document. Returns the content
  // path, or an empty string after recording the failure.
  std::string store(const std::string& text, const std::string& digest = "") {
    auto r = store_cached_text(root, original, 14, digest.empty() ? sha : digest, text);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : "";
  }
  std::size_t entries() {
    std::size_t n = 0;
    // Only subdirectories count, so stray files are not taken for entries. The iterator throws if
    // the original's cache directory does not exist yet.
    for (auto& e : fs::directory_iterator(cache_path_dir(root, original))) n += e.is_directory();
    return n;
  }
};

TEST_F(TextCache, StoreFindAndLoad) {
  // A lookup before any store is ok and empty rather than an error, since the result is
  // dereferenced here.
  EXPECT_FALSE(find_cached_text(root, original, 14, sha)->has_value());
  const std::string path = store("testo estratto");
  EXPECT_EQ(fs::path(path).filename(), "content.txt");
  // The metadata is compared byte for byte, so key order, two-space indentation and the lack of a
  // trailing newline all belong to the format. originalFormat matches the extension of the
  // original path.
  EXPECT_EQ(read_file(fs::path(path).parent_path() / "metadata.json"),
            "{\n  \"schemaVersion\": 1,\n  \"originalPath\": \"/home/u/Dati/a.docx\",\n  "
            "\"originalFormat\": \"docx\",\n"
            "  \"originalBytes\": 14,\n  \"originalSha256\": \"" +
                sha + "\",\n  \"contentSha256\": \"" + sha256_hex("testo estratto") + "\"\n}");
  auto hit = find_cached_text(root, original, 14, sha);
  ASSERT_TRUE(hit.ok() && hit->has_value());
  EXPECT_EQ((*hit)->text, "testo estratto");
  EXPECT_EQ((*hit)->content_path, path);
  EXPECT_EQ(*load_text_cache(root, original, sha, path), "testo estratto");
  // Another length, digest or spelling of the path misses.
  EXPECT_FALSE(find_cached_text(root, original, 15, sha)->has_value());
  EXPECT_FALSE(find_cached_text(root, original, 14, sha256_hex("x"))->has_value());
  // A doubled slash misses, so the key is the path string as given, not a normalized path.
  EXPECT_FALSE(find_cached_text(root, "/home/u/Dati//a.docx", 14, sha)->has_value());
  // Storing the same again reuses the entry without writing.
  EXPECT_EQ(store("testo estratto"), path);
  EXPECT_EQ(entries(), 1u);
  // A new version of the document gets an entry beside the old one.
  store("altro testo", sha256_hex("v2"));
  EXPECT_EQ(entries(), 2u);
}

TEST_F(TextCache, CorruptionIsSkippedByTheLookupAndRefusedByTheLoad) {
  const fs::path path = store("testo");
  const fs::path entry = path.parent_path();
  // The changed bytes no longer match contentSha256 in the metadata, so the lookup treats the
  // entry as absent while the load reports damage.
  write_file(path, "modificato a mano");
  EXPECT_FALSE(find_cached_text(root, original, 14, sha)->has_value());
  EXPECT_EQ(load_text_cache(root, original, sha, path.string()).error(),
            "TXT cache danneggiato o non corrispondente");
  // The next store of the same text replaces the damaged entry through a quarantine.
  EXPECT_EQ(store("testo"), path.string());
  EXPECT_EQ(*load_text_cache(root, original, sha, path.string()), "testo");
  // Still one entry: the damaged directory was replaced, not kept beside the new one.
  EXPECT_EQ(entries(), 1u);

  // content.txt replaced by a link to a file with the right bytes: still refused, never followed.
  write_file(scratch / "esca.txt", "testo");
  fs::remove(path);
  fs::create_symlink(scratch / "esca.txt", path);
  EXPECT_FALSE(find_cached_text(root, original, 14, sha)->has_value());
  EXPECT_EQ(load_text_cache(root, original, sha, path.string()).error(),
            "File cache non sicuro o troppo grande");
  fs::remove(path);
  write_file(path, "testo");

  // metadata.json too large.
  const std::string meta = read_file(entry / "metadata.json");
  // At 16385 bytes the metadata is refused, and at 16384 it is accepted, so the limit is 16384
  // inclusive. Trailing spaces keep the JSON valid, so only the size decides.
  write_file(entry / "metadata.json", meta + std::string(16385 - meta.size(), ' '));
  EXPECT_FALSE(find_cached_text(root, original, 14, sha)->has_value());
  EXPECT_EQ(load_text_cache(root, original, sha, path.string()).error(),
            "File cache non sicuro o troppo grande");
  write_file(entry / "metadata.json", meta + std::string(16384 - meta.size(), ' '));
  EXPECT_TRUE(load_text_cache(root, original, sha, path.string()).ok());
  // Restores the real metadata so the next case fails only because of the directory link.
  write_file(entry / "metadata.json", meta);

  // An entry directory that is a link.
  fs::rename(entry, scratch / "spostata");
  // The moved directory still holds intact files, so the refusal comes from the entry name being a
  // link.
  fs::create_directory_symlink(scratch / "spostata", entry);
  EXPECT_FALSE(find_cached_text(root, original, 14, sha)->has_value());
  EXPECT_EQ(load_text_cache(root, original, sha, path.string()).error(),
            "Directory cache non sicura");
}

TEST_F(TextCache, LoadParameterChecks) {
  const std::string path = store("testo");
  const std::string dir = fs::path(path).parent_path().string();
  // The same entry name under another original's cache directory shows that the content path must
  // lie under this original's directory, not just under any entry.
  const std::string other_dir =
      cache_path_dir(root, "/altro.docx").string() + "/" + fs::path(dir).filename().string();
  // Each case gives the original path, digest and content path with the expected error. The first
  // four are refused on form alone: 64 uppercase letters as digest, a relative name, and '..' or
  // '.' components, even though the last two resolve to the real file.
  const std::pair<std::array<std::string, 3>, const char*> cases[] = {
      {{original, std::string(64, 'A'), path}, "Parametri di recupero cache non validi"},
      {{original, sha, "content.txt"}, "Parametri di recupero cache non validi"},
      {{original, sha, dir + "/../" + fs::path(dir).filename().string() + "/content.txt"},
       "Parametri di recupero cache non validi"},
      {{original, sha, dir + "/./content.txt"}, "Parametri di recupero cache non validi"},
      {{"/home/u/Dati/a.pdf", sha, path}, "Formato originale non DOCX"},
      {{original, sha, dir + "/Content.txt"}, "TXT esterno alla struttura cache prevista"},
      {{original, sha, other_dir + "/content.txt"}, "TXT esterno alla struttura cache prevista"},
      {{original, sha256_hex("y"), path}, "Metadati cache incoerenti con il registro"},
  };
  for (const auto& [a, message] : cases)
    EXPECT_EQ(load_text_cache(root, a[0], a[1], a[2]).error(), message) << a[2];
  // The uppercase extension gets past the format check, yet the path check refuses the content
  // path for this original.
  EXPECT_EQ(load_text_cache(root, "/home/u/Dati/a.DOCX", sha, path).error(),
            "TXT esterno alla struttura cache prevista");
}

TEST_F(TextCache, ReplacementFailures) {
  const fs::path path = store("testo");
  // The entry is damaged first so that the store must replace it, which takes renames.
  write_file(path, "rovinato");
  // Counts renames made through the platform file system. The second rename always fails, and with
  // fail_restore the third one fails too.
  struct FailSecondRename : platform::FileSystem {
    int renames = 0;
    bool fail_restore = false;
    Status rename(const fs::path& from, const fs::path& to) override {
      ++renames;
      if (renames == 2 || (fail_restore && renames == 3))
        return fail("rinomina simulata " + std::to_string(renames));
      return FileSystem::rename(from, to);
    }
  };
  {
    FailSecondRename faulty;
    // The counting file system is in use for the rest of this block.
    platform::ScopedFileSystem use(faulty);
    EXPECT_EQ(store_cached_text(root, original, 14, sha, "testo").error(),
              "Sostituzione cache fallita: rinomina simulata 2");
  }
  EXPECT_EQ(read_file(path), "rovinato");  // the former entry is back
  {
    FailSecondRename faulty;
    faulty.fail_restore = true;
    platform::ScopedFileSystem use(faulty);
    // With the restore failing as well, the message names both failures and where the recoverable
    // copy lies, under a .corrupt- prefix in the original's cache directory. rfind at 0 checks
    // only that prefix, because the rest of the name is not fixed.
    const std::string message = store_cached_text(root, original, 14, sha, "testo").error();
    const std::string gap(30, ' ');
    EXPECT_EQ(message.rfind("Sostituzione fallita: rinomina simulata 2;" + gap +
                                "ripristino fallito: rinomina simulata 3;" + gap +
                                "recupero disponibile in " +
                                cache_path_dir(root, original).string() + "/.corrupt-",
                            0),
              0u)
        << message;
  }
  // No staging directory is left behind after a failed store.
  for (auto& e : fs::directory_iterator(cache_path_dir(root, original)))
    EXPECT_NE(e.path().filename().string().rfind(".tmp-", 0), 0u);
}

TEST_F(TextCache, ConcurrentStoresOfTheSameTextAllSucceed) {
  // Writers race to rename their staging directories onto one entry name; the losers find the
  // identical entry in place and use it.
  for (int round = 0; round < 10; ++round) {
    // A new text each round, so ten separate races of four writers take place.
    const std::string text = "testo " + std::to_string(round);
    std::vector<std::thread> writers;
    std::vector<std::string> results(4);
    for (int i = 0; i < 4; ++i)
      writers.emplace_back([&, i] {
        auto r = store_cached_text(root, original, 14, sha, text);
        results[i] = r.ok() ? *r : "ERR " + r.error();
      });
    for (auto& w : writers) w.join();
    for (const auto& r : results) {
      EXPECT_EQ(r.rfind("ERR", 0), std::string::npos) << r;
      // Every returned path, including those of writers that lost the race, must load this round's
      // text.
      EXPECT_EQ(*load_text_cache(root, original, sha, r), text);
    }
  }
}

}  // namespace
}  // namespace ts::knowledge
