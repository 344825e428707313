/*
 * Tests the structured registry: the compact record format and its strict decoding, entry file
 * naming and ordering, and register_structured_entry. Registration needs a sidecar and a valid
 * identity, keeps only the three newest entries per document and refuses a linked source
 * directory. The last test forks child processes that register concurrently or are killed midway,
 * and checks the pruning count afterwards.
 */
#include "structured/structured_registry.h"

#include "fixture.h"
#include "structured/extractor_answer.h"
#include "structured/sidecar.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace ts::structured {
namespace {

using namespace ts::structured::testing;

// Fields appear in declaration order with no whitespace, and decoding the text returns the same
// path.
TEST(RegistryRecord, EncodedCompactInDeclarationOrder) {
  const auto text = encode_record({1, "fonte", "/k/dati.csv", std::string(64, 'a'), "dati.csv"});
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "{\"version\":1,\"sourceId\":\"fonte\",\"originalPath\":\"/k/"
            "dati.csv\",\"originalSha256\":\"" +
                std::string(64, 'a') + "\",\"filename\":\"dati.csv\"}");
  const auto back = decode_record(*text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->original_path, "/k/dati.csv");
}

// Accepted: version 0 to 255, trailing whitespace, and unknown extra fields. Rejected: versions
// out of range or non-integer, duplicate keys, trailing content, missing fields, wrong field types
// and a non-object.
TEST(RegistryRecord, DecodingIsStrict) {
  const std::string tail =
      ",\"sourceId\":\"s\",\"originalPath\":\"/k/a\",\"originalSha256\":\"x\",\"filename\":\"a\"}";
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"{\"version\":1" + tail, true},
      {"{\"version\":0" + tail, true},
      {"{\"version\":255" + tail + "\n", true},
      {"{\"extra\":[1],\"version\":1" + tail, true},
      {"{\"version\":256" + tail, false},
      {"{\"version\":-1" + tail, false},
      {"{\"version\":1.0" + tail, false},
      {"{\"version\":1,\"version\":1" + tail, false},
      {"{\"version\":1" + tail + "{}", false},
      {"{\"version\":1,\"sourceId\":\"s\"}", false},
      {"{\"version\":1,\"sourceId\":1,\"originalPath\":\"/k/"
       "a\",\"originalSha256\":\"x\",\"filename\":\"a\"}",
       false},
      {"[]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_record(c.text).ok(), c.ok) << c.text;
}

TEST(RegistryNames, EntryNamesSortByTimeAndCarryThePathHash) {
  const std::string hash = path_sha256_hex("/k/dati.csv");
  EXPECT_EQ(hash, "0e2d17f7cb3008f7af27878915a8870a43580bed21cdc414e7cd0595658284f7");
  const std::string uuid = "123e4567-e89b-42d3-a456-426614174000";
  // The time is zero-padded to 20 digits, so text order equals numeric order: 9 sorts before 10.
  EXPECT_EQ(entry_file_name(hash, 42, uuid), hash + "-00000000000000000042-" + uuid + ".json");
  std::vector<fs::path> entries = {
      "/r/" + entry_file_name(hash, 9, uuid), "/r/" + entry_file_name(hash, 10, uuid),
      "/r/" + entry_file_name(hash, 1'700'000'000'000'000'000ULL, uuid)};
  sort_entries_newest_first(entries);
  EXPECT_EQ(entries[0].filename(), entry_file_name(hash, 1'700'000'000'000'000'000ULL, uuid));
  EXPECT_EQ(entries[2].filename(), entry_file_name(hash, 9, uuid));

  // The prefix is the first 64 bytes of the file name; names shorter than that give none.
  EXPECT_EQ(entry_name_prefix("/r/" + entry_file_name(hash, 1, uuid)), hash);
  EXPECT_FALSE(entry_name_prefix("/r/short.json"));
  // A character straddling byte 64 gives no prefix.
  EXPECT_FALSE(entry_name_prefix("/r/" + std::string(63, 'a') + "\xC3\xA8-rest.json"));
}

// Each test starts with dati.csv written in the folder. sha is the digest under which both the
// sidecar and the entry are registered.
class Registration : public StructuredTree {
 protected:
  std::string doc;
  std::string sha = std::string(64, 'a');
  fs::path source_dir() const { return structured_registry_dir(cache_dir, source); }

  // Writes a sidecar for the file's name under the given digest, with a minimal ok answer.
  void put_side_file(const std::string& path, const std::string& digest) {
    const std::string name = fs::path(path).filename();
    auto value = parse_extractor_result("{\"filename\":\"" + name + "\",\"sha256\":\"" + digest +
                                            "\",\"status\":\"ok\",\"texts\":[1]}",
                                        name, digest);
    ASSERT_TRUE(write_structured_index(structured_sidecar_path(cache_dir, digest, name), *value,
                                       name, digest)
                    .ok());
  }

  // Returns an empty list when listing fails, such as before the source directory exists.
  std::vector<fs::path> entries() const {
    auto listed = list_document_entries(source_dir(), path_sha256_hex(doc));
    return listed ? *listed : std::vector<fs::path>{};
  }

  void SetUp() override {
    StructuredTree::SetUp();
    doc = (folder / "dati.csv").string();
    write_file(doc, "a;b\n1;2\n");
  }
};

TEST_F(Registration, WritesOneEntryThatNamesTheDocument) {
  put_side_file(doc, sha);
  ASSERT_TRUE(register_structured_entry(cache_dir, source, doc, sha).ok());
  const auto listed = entries();
  ASSERT_EQ(listed.size(), 1u);
  const auto record = decode_record(read_file(listed[0]));
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(record->source_id, source);
  EXPECT_EQ(record->original_sha256, sha);
  EXPECT_EQ(record->filename, "dati.csv");
  // The directory name is derived from the source, so it is the same on every run.
  EXPECT_EQ(source_dir().filename(),
            "3e303c336a58c084f16e8e7c55f0bbeab90b1777ba08d44f8b116e8f674658af");
}

TEST_F(Registration, NeedsTheSideFileAndAValidIdentity) {
  // Without a sidecar registration fails before writing anything; not even the registry root is
  // created.
  const auto missing = register_structured_entry(cache_dir, source, doc, sha);
  EXPECT_EQ(missing.error(), "Estrazione strutturata non verificata: registro non aggiornato");
  EXPECT_FALSE(fs::exists(cache_dir / "structured-registry-v1"));

  put_side_file(doc, sha);
  // A blank source, a relative path or a malformed digest each fail identity validation. A file
  // outside the bound folder gets its own message.
  EXPECT_EQ(register_structured_entry(cache_dir, "   ", doc, sha).error(),
            "Identita' documento strutturato non valida");
  EXPECT_EQ(register_structured_entry(cache_dir, source, "dati.csv", sha).error(),
            "Identita' documento strutturato non valida");
  EXPECT_EQ(register_structured_entry(cache_dir, source, doc, "abc").error(),
            "Identita' documento strutturato non valida");
  const std::string outside = (tree.path() / "dati.csv").string();
  write_file(outside, "x");
  EXPECT_EQ(register_structured_entry(cache_dir, source, outside, sha).error(),
            "DOCX fuori dalla cartella Knowledge associata");
}

TEST_F(Registration, KeepsTheThreeNewestEntriesOfADocument) {
  put_side_file(doc, sha);
  std::uint64_t now = 1'000;
  const RegistryClock clock = [&]() -> Result<std::uint64_t> { return now; };
  // now advances by 10 after each call, giving times 1000 to 1040; pruning keeps 1040, 1030 and
  // 1020, newest first.
  for (int i = 0; i < 5; ++i, now += 10)
    ASSERT_TRUE(register_structured_entry(cache_dir, source, doc, sha, clock).ok());
  const auto listed = entries();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_NE(listed[0].filename().string().find("-00000000000000001040-"), std::string::npos);
  EXPECT_NE(listed[2].filename().string().find("-00000000000000001020-"), std::string::npos);

  // Another document of the same source is untouched by this pruning.
  const std::string other = (folder / "altro.csv").string();
  write_file(other, "x");
  put_side_file(other, sha);
  // Pruning is per document, so an entry for altro.csv leaves dati.csv's three in place.
  ASSERT_TRUE(register_structured_entry(cache_dir, source, other, sha, clock).ok());
  EXPECT_EQ(entries().size(), 3u);
}

TEST_F(Registration, TheEntryJustWrittenSurvivesAClockThatSteppedBack) {
  put_side_file(doc, sha);
  std::uint64_t now = 5'000;
  const RegistryClock clock = [&]() -> Result<std::uint64_t> { return now; };
  for (int i = 0; i < 3; ++i, now += 10)
    ASSERT_TRUE(register_structured_entry(cache_dir, source, doc, sha, clock).ok());
  // Entries at 5000, 5010 and 5020 exist; the entry at 100 is the oldest yet is kept, and one
  // older entry goes to stay at three.
  now = 100;  // older than every entry there
  ASSERT_TRUE(register_structured_entry(cache_dir, source, doc, sha, clock).ok());
  const auto listed = entries();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_NE(listed.back().filename().string().find("-00000000000000000100-"), std::string::npos);
}

TEST_F(Registration, ASourceDirectoryThatIsALinkIsRefused) {
  put_side_file(doc, sha);
  fs::create_directories(source_dir().parent_path());
  fs::create_directories(tree.path() / "elsewhere");
  // The source directory is a symlink to another directory; registration is refused and nothing is
  // written through it.
  fs::create_directory_symlink(tree.path() / "elsewhere", source_dir());
  EXPECT_EQ(register_structured_entry(cache_dir, source, doc, sha).error(),
            "Registro strutturato non regolare");
  EXPECT_TRUE(fs::is_empty(tree.path() / "elsewhere"));
}

// Entries written and pruned by another process (a second instance, or one killed halfway) are
// counted by the next registration here: afterwards exactly the 3 newest remain.
TEST_F(Registration, EntriesOfAnotherProcessArePrunedWithThisProcessesOwn) {
  put_side_file(doc, sha);
  std::uint64_t now = 1'000;
  const RegistryClock clock = [&]() -> Result<std::uint64_t> { return now; };
  // The child runs the body, then exits with _exit, so it runs no exit handlers or test teardown.
  const auto in_child = [&](auto body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      body();
      ::_exit(0);
    }
    return pid;
  };
  const auto names = [&] {
    std::vector<std::string> out;
    // Offset 65 skips the 64-character hash and its dash; 20 characters are the padded time.
    for (const auto& e : entries()) out.push_back(e.filename().string().substr(65, 20));
    return out;
  };
  for (int i = 0; i < 2; ++i, now += 10)
    ASSERT_TRUE(register_structured_entry(cache_dir, source, doc, sha, clock).ok());
  // Another process adds two newer entries, and its pruning removes the oldest.
  int status = 0;
  ::waitpid(in_child([&] {
              // The forked child has its own copy of now, 1020, so it writes 1020 and 1030 and
              // prunes 1000. The parent's now stays 1020, and adding 20 gives 1040; the three
              // newest are then 1040, 1030 and 1020.
              for (int i = 0; i < 2; ++i, now += 10)
                (void)register_structured_entry(cache_dir, source, doc, sha, clock);
            }),
            &status, 0);
  now += 20;
  ASSERT_TRUE(register_structured_entry(cache_dir, source, doc, sha, clock).ok());
  EXPECT_EQ(names(), (std::vector<std::string>{"00000000000000001040", "00000000000000001030",
                                               "00000000000000001020"}));

  // Processes killed while registering, possibly between writing an entry and pruning.
  for (int round = 0; round < 10; ++round) {
    // The child registers with the default clock in an endless loop and is killed after a delay
    // that grows by 1.5 ms each round, so it stops at varying points. One registration in the
    // parent must then leave exactly three entries.
    const pid_t pid = in_child([&] {
      for (;;) (void)register_structured_entry(cache_dir, source, doc, sha);
    });
    std::this_thread::sleep_for(std::chrono::microseconds(500 + 1500 * round));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(register_structured_entry(cache_dir, source, doc, sha).ok());
    const auto listed = entries();
    ASSERT_EQ(listed.size(), 3u) << "round " << round;
  }
}

}  // namespace
}  // namespace ts::structured
