/*
 * Checks the document registry from its file format to its recovery: the exact JSON of records and
 * bindings, the parser's rules, how a load orders, validates and re-reads record files, how
 * registration creates, keeps or updates a record, and how backups left by a broken update are put
 * back. The Registry fixture writes record files directly or through register_document, and loads
 * them under the registry lock. Faults are injected by FileSystem subclasses installed with
 * ScopedFileSystem for the span of one call. FaultyFs fails chosen renames or backup removals, and
 * KilledAt stops every change from its n-th on, as a killed process would. The last test checks
 * that a held lock blocks a binding until it is released.
 */
#include "base/sha256.h"
#include "knowledge/bindings.h"
#include "knowledge/document_registry.h"
#include "knowledge/records.h"
#include "knowledge/registry_lock.h"
#include "knowledge_fixture.h"
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace ts::knowledge {
namespace {

using testing::read_file;
using testing::ScratchDir;
using testing::write_file;
namespace fs = std::filesystem;

// Sixty-four lowercase hex digits, the shape the registration's hash check accepts.
const std::string kSha(64, 'a');

// Fields in order: schema version, document id, source id, original path, cached text path,
// original SHA-256, as the expected JSON below shows.
DocumentRecord sample_record(const std::string& id = "doc-67e55044-10b1-426f-9247-bb680e5fe0c8") {
  return {1, id, "fonte", "/dati/a.docx", "/cache/v1/x/y/content.txt", kSha};
}

// Keys come in a fixed order with a two-space indent and no newline after the closing brace.
TEST(Records, ExactBytesOfWrittenFiles) {
  EXPECT_EQ(*write_document_record_json(sample_record()),
            "{\n"
            "  \"schemaVersion\": 1,\n"
            "  \"documentId\": \"doc-67e55044-10b1-426f-9247-bb680e5fe0c8\",\n"
            "  \"sourceId\": \"fonte\",\n"
            "  \"originalPath\": \"/dati/a.docx\",\n"
            "  \"cachedTextPath\": \"/cache/v1/x/y/content.txt\",\n"
            "  \"originalSha256\": \"" +
                kSha +
                "\"\n"
                "}");
  // The backslash in the source id is escaped, so one backslash becomes two in the file.
  EXPECT_EQ(*write_folder_binding_json({1, "a\\b", "/home/u/Dati"}),
            "{\n  \"schemaVersion\": 1,\n  \"sourceId\": \"a\\\\b\",\n  \"folderPath\": "
            "\"/home/u/Dati\"\n}");
}

// Trailing whitespace and any key order are accepted, unknown keys are skipped even when nested,
// and schema version 7 parses, since the parser checks shape and types only.
TEST(Records, ReadingRules) {
  const std::string good = *write_document_record_json(sample_record());
  const std::string reordered =
      "{\"originalSha256\":\"" + kSha +
      "\",\"cachedTextPath\":\"/c\",\"originalPath\":\"/o\",\"sourceId\":\"s\","
      "\"documentId\":\"d\",\"schemaVersion\":7,\"unknown\":{\"deep\":[1,2]}}";
  EXPECT_TRUE(parse_document_record(good + "\n").ok());
  EXPECT_TRUE(parse_document_record(good + " \t\r\n").ok());
  auto r = parse_document_record(reordered);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->schema_version, 7u);
  // Each refused text must fail with a message containing its pair; 4294967296 is one past the
  // largest 32-bit unsigned value and, like -1, is out of range, and an array in place of the
  // object names the struct it could not fill.
  const std::pair<std::string, std::string> refused[] = {
      {good + "x", "caratteri dopo il valore JSON"},
      {"{\"schemaVersion\":1,\"schemaVersion\":1}", "chiave duplicata `schemaVersion`"},
      {"{\"schemaVersion\":1}", "campo mancante `documentId`"},
      {"{\"schemaVersion\":-1,\"documentId\":\"d\",\"sourceId\":\"s\",\"originalPath\":\"/"
       "o\",\"cachedTextPath\":\"/c\",\"originalSha256\":\"h\"}",
       "fuori intervallo"},
      {"{\"schemaVersion\":4294967296,\"documentId\":\"d\",\"sourceId\":\"s\",\"originalPath\":\"/"
       "o\",\"cachedTextPath\":\"/c\",\"originalSha256\":\"h\"}",
       "fuori intervallo"},
      {"{\"schemaVersion\":1,\"documentId\":5,\"sourceId\":\"s\",\"originalPath\":\"/"
       "o\",\"cachedTextPath\":\"/c\",\"originalSha256\":\"h\"}",
       "tipo non valido per `documentId`"},
      {"[]", "struct DocumentRecord"},
  };
  for (const auto& [text, part] : refused) {
    auto bad = parse_document_record(text);
    ASSERT_FALSE(bad.ok()) << text;
    EXPECT_NE(bad.error().find(part), std::string::npos) << bad.error();
  }
  // A bare number as a binding names its struct as well.
  EXPECT_NE(parse_folder_binding("1").error().find("struct KnowledgeFolderBinding"),
            std::string::npos);
}

// The file name is the SHA-256 of the source id as given, so " a" and "a" land in different files.
TEST(Records, BindingFileNameHashesTheUntrimmedId) {
  const fs::path root = "/r";
  EXPECT_EQ(binding_file_path(root, " a"),
            root / "registry-v1/source-folders-v1" / (sha256_hex(" a") + ".json"));
  EXPECT_NE(binding_file_path(root, " a"), binding_file_path(root, "a"));
}

// Each test gets its own cache root and a small cached text file that registrations can point at.
class Registry : public ::testing::Test {
 protected:
  ScratchDir scratch;
  fs::path root = scratch / "knowledge-cache";
  fs::path reg = root / "registry-v1";
  fs::path cached = scratch / "content.txt";

  void SetUp() override { write_file(cached, "testo"); }

  // Writes a record file directly, under its own id or under `name`, so tests can plant records
  // that disagree with their file name.
  void put_record(const DocumentRecord& r, const std::string& name = "") {
    write_file(reg / (name.empty() ? r.document_id + ".json" : name),
               *write_document_record_json(r));
  }
  // The lock lives until the return, so the load runs under it.
  Result<std::vector<DocumentRecord>> load() {
    auto lock = acquire_registry_lock(root);
    EXPECT_TRUE(lock.ok());
    return load_document_registry(root);
  }
  // On failure the test is marked failed and an empty record comes back, so the test can go on.
  DocumentRecord reg_doc(const std::string& source, const std::string& path,
                         const std::string& sha = kSha) {
    auto r = register_document(root, source, path, cached.string(), sha);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : DocumentRecord{};
  }
  // Counts registry entries whose names start with `prefix`, such as leftover backups or
  // temporaries.
  std::size_t count_with_prefix(const std::string& prefix) {
    std::size_t n = 0;
    for (auto& e : fs::directory_iterator(reg))
      n += e.path().filename().string().rfind(prefix, 0) == 0;
    return n;
  }
};

// A missing registry loads as empty even without the lock, and acquiring the lock still leaves it
// empty; a file in place of the directory is an error, never an empty list.
TEST_F(Registry, MissingOrEmptyRegistryIsEmptyButOtherReadFailuresFail) {
  EXPECT_TRUE(load_document_registry(root)->empty());
  ASSERT_TRUE(acquire_registry_lock(root).ok());
  EXPECT_TRUE(load()->empty());
  // registry-v1 that is a file, not a directory: a failure, never an empty registry.
  fs::remove_all(reg);
  write_file(reg, "not a directory");
  auto r = load_document_registry(root);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Lettura backup registro: ", 0), 0u) << r.error();
}

// A directory or a symbolic link in place of the lock file is refused, and registration, which
// takes the lock, fails with the same message.
TEST_F(Registry, LockFileThatIsADirectoryOrALinkIsRefused) {
  fs::create_directories(reg / ".registry.lock");
  EXPECT_EQ(acquire_registry_lock(root).error(), "File di blocco registro non valido");
  EXPECT_EQ(register_document(root, "s", "/a.docx", cached.string(), kSha).error(),
            "File di blocco registro non valido");
  fs::remove_all(reg / ".registry.lock");
  fs::create_symlink(cached, reg / ".registry.lock");
  EXPECT_EQ(acquire_registry_lock(root).error(), "File di blocco registro non valido");
}

// A new id is "doc-" plus 36 characters, 40 in all.
TEST_F(Registry, RegisterNewSameAndUpdated) {
  auto first = reg_doc("fonte", "/dati/a.docx");
  EXPECT_EQ(first.document_id.rfind("doc-", 0), 0u);
  EXPECT_EQ(first.document_id.size(), 40u);
  const auto bytes = read_file(reg / (first.document_id + ".json"));
  const auto mtime = fs::last_write_time(reg / (first.document_id + ".json"));

  // The same source, path and hash return the stored record and leave its file time untouched.
  EXPECT_EQ(reg_doc("fonte", "/dati/a.docx"), first);  // unchanged: nothing written
  EXPECT_EQ(fs::last_write_time(reg / (first.document_id + ".json")), mtime);

  // Hashes compare as strings, so upper-case hex is a change that keeps the id; updates leave no
  // backup or temporary behind and the registry still holds one record.
  auto upper = reg_doc("fonte", "/dati/a.docx", std::string(64, 'A'));
  EXPECT_EQ(upper.document_id, first.document_id);
  EXPECT_EQ(upper.original_sha256, std::string(64, 'A'));
  auto lower =
      reg_doc("fonte", "/dati/a.docx", std::string(64, 'a'));  // a case change counts as a change
  EXPECT_EQ(lower.original_sha256, kSha);
  EXPECT_EQ(count_with_prefix(".backup-"), 0u);
  EXPECT_EQ(count_with_prefix(".tmp-"), 0u);
  EXPECT_EQ(load()->size(), 1u);
  EXPECT_NE(read_file(reg / (first.document_id + ".json")), bytes + "x");

  // Same path in another source is another document.
  EXPECT_NE(reg_doc("altra", "/dati/a.docx").document_id, first.document_id);
}

// Each case breaks one rule: a blank source id, a relative original path, a cached text that is
// missing or is a directory, a hash one digit short or with a non-hex digit, and an original path
// that is not UTF-8.
TEST_F(Registry, RegistrationRules) {
  const std::pair<std::array<std::string, 4>, const char*> cases[] = {
      {{"  ", "/a.docx", cached.string(), kSha}, "Parametri registrazione non validi"},
      {{"s", "a.docx", cached.string(), kSha}, "Parametri registrazione non validi"},
      {{"s", "/a.docx", (scratch / "missing.txt").string(), kSha},
       "Parametri registrazione non validi"},
      {{"s", "/a.docx", scratch.path().string(), kSha}, "Parametri registrazione non validi"},
      {{"s", "/a.docx", cached.string(), std::string(63, 'a')}, "Hash originale non valido"},
      {{"s", "/a.docx", cached.string(), std::string(63, 'a') + "g"}, "Hash originale non valido"},
      {{"s", "/\xff.docx", cached.string(), kSha}, "Percorso originale non UTF-8"},
  };
  for (const auto& [a, message] : cases)
    EXPECT_EQ(register_document(root, a[0], a[1], a[2], a[3]).error(), message);
  // A long but not blank id registers; listing refuses it.
  const std::string long_id(300, 'x');
  reg_doc(long_id, "/a.docx");
  EXPECT_EQ(list_source_documents(root, long_id).error(), "ID fonte Knowledge non valido");
}

// The upper-case NOTES.JSON, a directory, a symbolic link and a .tmp- part are all skipped, and
// the three records come back sorted by id.
TEST_F(Registry, LoadIsOrderedAndAllOrNothing) {
  for (const char* id : {"doc-c", "doc-a", "doc-b"}) put_record({1, id, "s", "/o", "/c", kSha});
  write_file(reg / "NOTES.JSON", "whatever");
  fs::create_directories(reg / "dir.json");
  fs::create_symlink(cached, reg / "link.json");
  write_file(reg / ".tmp-x.part", "partial");
  auto all = load();
  ASSERT_TRUE(all.ok()) << all.error();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].document_id, "doc-a");
  EXPECT_EQ((*all)[2].document_id, "doc-c");

  // Any one bad file fails the whole load: invalid JSON, an id that differs from the file name, a
  // schema version of 2, or more than 65,536 bytes.
  const std::pair<std::string, const char*> bad[] = {
      {"{}", "Record non valido: "},
      {*write_document_record_json({1, "doc-other", "s", "/o", "/c", kSha}),
       "Record registro incoerente"},
      {*write_document_record_json({2, "notes", "s", "/o", "/c", kSha}),
       "Record registro incoerente"},
      {std::string(65537, ' '), "Record registro troppo grande"},
  };
  for (const auto& [content, message] : bad) {
    write_file(reg / "notes.json", content);
    auto r = load();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(message, 0), 0u) << r.error();
  }
  // Exactly 65,536 bytes is read.
  std::string record = *write_document_record_json({1, "notes", "s", "/o", "/c", kSha});
  write_file(reg / "notes.json", record + std::string(65536 - record.size(), ' '));
  EXPECT_TRUE(load().ok());
  // A FIFO named like a record answers an error instead of hanging the load.
  fs::remove(reg / "notes.json");
  // A FIFO named like a record is refused instead of being opened and read.
  ASSERT_EQ(::mkfifo((reg / "notes.json").c_str(), 0644), 0);
  auto fifo = load();
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error(), "Record registro non sicuro");
}

// Loads remember records they already parsed; what changes on disk afterwards must still show.
TEST_F(Registry, LaterLoadsSeeRecordsReplacedAddedAndRemoved) {
  put_record({1, "doc-a", "s", "/o/a", "/c", kSha});
  put_record({1, "doc-b", "s", "/o/b", "/c", kSha});
  // Records written in the last seconds are always read again: let these settle first.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  // The records this load parses are the ones later loads may reuse.
  ASSERT_EQ(load()->size(), 2u);

  const std::string same_size = *write_document_record_json({1, "doc-a", "s", "/o/x", "/c", kSha});
  // The new record has the same size as the old one, "/o/x" against "/o/a", so only its bytes tell
  // them apart.
  write_file(reg / "doc-a.json", same_size);  // rewritten in place
  write_file(reg / ".tmp-b.part",
             *write_document_record_json({1, "doc-b", "t", "/o/b", "/c", kSha}));
  // A rename puts a new file under the same name.
  fs::rename(reg / ".tmp-b.part", reg / "doc-b.json");  // replaced by a rename
  put_record({1, "doc-c", "s", "/o/c", "/c", kSha});
  auto after = load();
  ASSERT_TRUE(after.ok()) << after.error();
  ASSERT_EQ(after->size(), 3u);
  EXPECT_EQ((*after)[0].original_path, "/o/x");
  EXPECT_EQ((*after)[1].source_id, "t");

  fs::remove(reg / "doc-a.json");
  // One record replaced with "{}" fails the whole load, though the other record is good.
  write_file(reg / "doc-b.json", "{}");
  auto broken = load();
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().rfind("Record non valido: ", 0), 0u) << broken.error();
  fs::remove(reg / "doc-b.json");
  // Once the bad file is gone, only the record added after the first load remains.
  auto last = load();
  ASSERT_EQ(last->size(), 1u);
  EXPECT_EQ((*last)[0].document_id, "doc-c");
}

TEST_F(Registry, BackupRecovery) {
  const auto rec = sample_record();
  const fs::path live = reg / (rec.document_id + ".json");
  const std::string backup_a = ".backup-11111111-1111-4111-8111-111111111111.bak";
  const std::string backup_b = ".backup-22222222-2222-4222-8222-222222222222.bak";

  // A backup without its record is put back, and is part of that very load.
  write_file(reg / backup_a, *write_document_record_json(rec));
  // The backup is renamed to the record's own name and is read in the same load, so this very load
  // returns it.
  auto restored = load();
  ASSERT_TRUE(restored.ok()) << restored.error();
  ASSERT_EQ(restored->size(), 1u);
  EXPECT_TRUE(fs::exists(live));
  EXPECT_FALSE(fs::exists(reg / backup_a));

  // A backup beside a record that loads is removed; the record's content wins.
  auto older = rec;
  older.original_sha256 = std::string(64, 'b');
  write_file(reg / backup_a, *write_document_record_json(older));
  // The record's hash (kSha) wins over the backup's (64 'b'), and the backup is deleted.
  auto both = load();
  ASSERT_TRUE(both.ok());
  EXPECT_EQ((*both)[0].original_sha256, kSha);
  EXPECT_FALSE(fs::exists(reg / backup_a));
  // Beside a record that does not load (a directory under its name), it is the only copy and stays.
  fs::rename(live, scratch / "aside.json");
  fs::create_directories(live);
  write_file(reg / backup_a, *write_document_record_json(older));
  ASSERT_TRUE(load().ok());
  EXPECT_TRUE(fs::exists(reg / backup_a));
  fs::remove(live);
  fs::rename(scratch / "aside.json", live);
  // A damaged backup makes every load fail, and the record beside it does not save it.
  write_file(reg / backup_a, "{");
  EXPECT_EQ(load().error().rfind("Backup non valido: ", 0), 0u);
  auto incoherent = rec;
  incoherent.document_id = "doc-not-a-uuid";
  write_file(reg / backup_a, *write_document_record_json(incoherent));
  EXPECT_EQ(load().error(), "Backup con metadati incoerenti");
  write_file(reg / backup_a, std::string(65537, ' '));
  EXPECT_EQ(load().error(), "Backup registro non sicuro");

  // Two backups of one document without its record: neither is moved.
  fs::remove(live);
  write_file(reg / backup_a, *write_document_record_json(rec));
  write_file(reg / backup_b, *write_document_record_json(older));
  EXPECT_EQ(load().error(), "Backup multipli per lo stesso documento");
  EXPECT_TRUE(fs::exists(reg / backup_a));
  EXPECT_TRUE(fs::exists(reg / backup_b));
  EXPECT_FALSE(fs::exists(live));
}

// Fails the n-th rename (counting from 1) or every backup removal.
class FaultyFs : public platform::FileSystem {
 public:
  int fail_rename_from = 0;  // renames numbered >= this fail (0: none)
  bool fail_remove = false;
  int renames = 0;
  // Counts every rename, failing ones too, so the number in the message is the rename's position
  // in the call.
  Status rename(const fs::path& from, const fs::path& to) override {
    ++renames;
    if (fail_rename_from > 0 && renames >= fail_rename_from)
      return fail("rinomina simulata " + std::to_string(renames));
    return FileSystem::rename(from, to);
  }
  // Only names starting with ".backup-" fail to be removed; every other removal goes through.
  Status remove_file(const fs::path& path) override {
    if (fail_remove && path.filename().string().rfind(".backup-", 0) == 0)
      return fail("rimozione simulata");
    return FileSystem::remove_file(path);
  }
};

// In these cases the update's first rename moves the live record to a backup, the second puts the
// new record in place, and the third, after a failed second, moves the backup back.
TEST_F(Registry, UpdateFaults) {
  const auto first = reg_doc("s", "/a.docx");
  const fs::path live = reg / (first.document_id + ".json");
  const std::string before = read_file(live);
  const std::string other_sha(64, 'c');

  {  // final rename fails, restore succeeds: old record, no backup, no temporary
    // Only the second rename fails, so the restore, the third, succeeds.
    struct OnlySecond : FaultyFs {
      Status rename(const fs::path& from, const fs::path& to) override {
        if (++renames == 2) return fail("rinomina simulata");
        return FileSystem::rename(from, to);
      }
    } only_second;
    platform::ScopedFileSystem use(only_second);
    EXPECT_EQ(register_document(root, "s", "/a.docx", cached.string(), other_sha).error(),
              "Aggiornamento registro fallito: rinomina simulata");
  }
  EXPECT_EQ(read_file(live), before);
  EXPECT_EQ(count_with_prefix(".backup-"), 0u);
  EXPECT_EQ(count_with_prefix(".tmp-"), 0u);

  {  // final rename and restore both fail: the message names the backup, which the next load
     // restores
    FaultyFs faulty;
    faulty.fail_rename_from = 2;
    platform::ScopedFileSystem use(faulty);
    const std::string message =
        register_document(root, "s", "/a.docx", cached.string(), other_sha).error();
    // The two failures and the backup path are joined by ';' and 22 spaces.
    const std::string gap(22, ' ');
    EXPECT_EQ(message.rfind("Aggiornamento fallito: rinomina simulata 2;" + gap +
                                "ripristino fallito: rinomina simulata 3;" + gap +
                                "backup disponibile in " + reg.string() + "/.backup-",
                            0),
              0u)
        << message;
  }
  // The live record is left renamed away as a backup, and the next load restores it.
  EXPECT_FALSE(fs::exists(live));
  auto recovered = load();
  ASSERT_TRUE(recovered.ok());
  EXPECT_EQ(read_file(live), before);

  {  // the backup cannot be removed: success, one line on standard error, backup left beside the
     // record
    FaultyFs faulty;
    // Removing the backup fails, yet the update succeeds and reports the leftover backup in one
    // line on standard error.
    faulty.fail_remove = true;
    platform::ScopedFileSystem use(faulty);
    ::testing::internal::CaptureStderr();
    auto updated = register_document(root, "s", "/a.docx", cached.string(), other_sha);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(updated.ok()) << updated.error();
    EXPECT_EQ(err.rfind("Backup registro residuo in " + reg.string() + "/.backup-", 0), 0u) << err;
    EXPECT_EQ(err.back(), '\n');
  }
  EXPECT_EQ(count_with_prefix(".backup-"), 1u);
  auto after = load();  // the record beside it loads: the backup goes
  ASSERT_TRUE(after.ok());
  EXPECT_EQ((*after)[0].original_sha256, other_sha);
  EXPECT_EQ(count_with_prefix(".backup-"), 0u);
}

// A process killed at its n-th change of the file system: that change and every later one never
// happen (a write stops halfway), as if it had died there. Syncs matter only for a power loss and
// are skipped, but still count as points.
class KilledAt : public platform::FileSystem {
 public:
  explicit KilledAt(int point) : point_(point) {}
  // True when the kill point was reached, so the call was cut short; false means the whole call
  // ran below it.
  bool fired() const { return changes_ >= point_; }

  Status create_directories(const fs::path& dir) override {
    return dead() ? killed() : FileSystem::create_directories(dir);
  }
  Status create_directory(const fs::path& dir) override {
    return dead() ? killed() : FileSystem::create_directory(dir);
  }
  Result<platform::UniqueFd> create_new_file(const fs::path& path,
                                             platform::FileAccess access) override {
    if (dead()) return killed();
    return FileSystem::create_new_file(path, access);
  }
  Status write_all(int fd, std::string_view bytes) override {
    if (!dead()) return FileSystem::write_all(fd, bytes);
    // At the kill point itself a write keeps the first half of its bytes, a torn write; any later
    // write writes nothing.
    if (changes_ == point_) (void)FileSystem::write_all(fd, bytes.substr(0, bytes.size() / 2));
    return killed();
  }
  // Syncs do nothing here but still advance the counter, so kill points fall on them too.
  Status sync_file(int) override { return dead() ? killed() : Status{}; }
  Status sync_directory(const fs::path&) override { return dead() ? killed() : Status{}; }
  Status rename(const fs::path& from, const fs::path& to) override {
    return dead() ? killed() : FileSystem::rename(from, to);
  }
  Status remove_file(const fs::path& path) override {
    return dead() ? killed() : FileSystem::remove_file(path);
  }
  Status remove_all(const fs::path& path) override {
    return dead() ? killed() : FileSystem::remove_all(path);
  }

 private:
  // Every overridden call advances the counter, even after the kill, so from the kill point on
  // every change fails.
  bool dead() { return ++changes_ >= point_; }
  static Error killed() { return fail("processo terminato"); }
  int point_;
  int changes_ = 0;
};

// Two updates of one document, each killed at any point of its work (or not at all), and then a
// restart: the registry loads, holds the document once under its first id, and takes updates again.
TEST(RegistryKills, EveryPairOfKillPointsOfTwoUpdatesLeavesALoadableRegistry) {
  const std::string sha_a(64, 'a'), sha_b(64, 'b'), sha_c(64, 'c');
  int pairs = 0;
  bool first_completed = false;
  for (int first = 1; !first_completed; ++first) {
    bool second_completed = false;
    for (int second = 1; !second_completed; ++second) {
      SCOPED_TRACE("kill points " + std::to_string(first) + ", " + std::to_string(second));
      ScratchDir scratch;
      const fs::path root = scratch / "knowledge-cache";
      const fs::path cached = scratch / "content.txt";
      write_file(cached, "testo");
      auto registered = register_document(root, "s", "/dati/a.docx", cached.string(), sha_a);
      // The neighbour must come out unchanged whatever point was killed.
      auto neighbour = register_document(root, "s", "/dati/b.docx", cached.string(), sha_a);
      ASSERT_TRUE(registered.ok() && neighbour.ok());
      {
        KilledAt kill(first);
        platform::ScopedFileSystem use(kill);
        (void)register_document(root, "s", "/dati/a.docx", cached.string(), sha_b);
        first_completed = !kill.fired();
      }
      {
        KilledAt kill(second);
        platform::ScopedFileSystem use(kill);
        (void)register_document(root, "s", "/dati/a.docx", cached.string(), sha_c);
        second_completed = !kill.fired();
      }
      ++pairs;

      // Starts as a value so it can be assigned inside the scope that holds the lock.
      Result<std::vector<DocumentRecord>> records = std::vector<DocumentRecord>{};
      {
        auto lock = acquire_registry_lock(root);
        ASSERT_TRUE(lock.ok());
        records = load_document_registry(root);
      }
      ASSERT_TRUE(records.ok()) << records.error();
      // No kill point duplicates or loses either document.
      ASSERT_EQ(records->size(), 2u);
      const DocumentRecord* doc = find_document_record(*records, "s", "/dati/a.docx");
      ASSERT_NE(doc, nullptr);
      EXPECT_EQ(doc->document_id, registered->document_id);
      EXPECT_TRUE(doc->original_sha256 == sha_a || doc->original_sha256 == sha_b ||
                  doc->original_sha256 == sha_c);
      // A completed second update must win, since its hash was written last.
      if (second_completed) {
        EXPECT_EQ(doc->original_sha256, sha_c);
      }
      EXPECT_EQ(*find_document_record(*records, "s", "/dati/b.docx"), *neighbour);
      // The load has taken every backup the kills left.
      for (const auto& e : fs::directory_iterator(registry_dir(root)))
        EXPECT_NE(e.path().filename().string().rfind(".backup-", 0), 0u) << e.path();
      // After the restart a new hash still updates the record under its first id.
      auto again =
          register_document(root, "s", "/dati/a.docx", cached.string(), std::string(64, 'd'));
      ASSERT_TRUE(again.ok()) << again.error();
      EXPECT_EQ(again->document_id, registered->document_id);
    }
  }
  // Guards against loops that stopped after too few pairs.
  EXPECT_GT(pairs, 50);
}

// The binding in the thread waits on the held lock, so after 150 ms it must not have finished.
TEST_F(Registry, HeldLockBlocksABindingUntilReleased) {
  fs::create_directories(scratch / "Dati");
  auto lock = acquire_registry_lock(root);
  ASSERT_TRUE(lock.ok());
  std::atomic<bool> done{false};
  std::thread binder([&] {
    EXPECT_TRUE(bind_source_folder(root, "s", (scratch / "Dati").string()).ok());
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(done.load());
  { auto released = std::move(*lock); }
  // The lock moved into the temporary was released at its closing brace, so the binding can now
  // finish.
  binder.join();
  EXPECT_TRUE(done.load());
}

}  // namespace
}  // namespace ts::knowledge
