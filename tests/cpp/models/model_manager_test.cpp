/*
 * Tests the model manager: exact catalogue lookup, whole-file SHA-256 hashing, listings that match
 * catalogue rows against a models directory, and installing a model from a local test hub whose
 * behaviour is set through URL query switches. ModelsFixture supplies a scratch root, a fake host
 * whose recorded events progress() parses into Progress records, and a runtime on which
 * asynchronous calls are driven to completion with block_on. InstallTest adds a random body served
 * by the hub, a one-row catalogue built by use(), and an injected free-space probe. Each install
 * case calls use() before install() and clears host events between sub-cases, so progress() sees
 * only the current attempt.
 */
#include "models/model_manager.h"

#include "base/sha256.h"
#include "block_on.h"
#include "fake_host.h"
#include "platform/file_system.h"
#include "scratch_dir.h"
#include "test_hub.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <fstream>
#include <future>
#include <random>
#include <regex>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ts::models::Json;
using ts::testing::block_on;

namespace {

// Deterministic filler: the same seed gives the same bytes, so failures repeat exactly. Each
// generator output is cut down to one char.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// The temporary stream is destroyed at the end of the full expression, which flushes and closes
// it, so the file is complete before the next statement reads it.
void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Reads raw bytes up to end of file; a file that cannot be opened gives an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One parsed progress event. total is empty when the payload's totalBytes is null, and at is the
// host's timestamp, used to check the spacing between events.
struct Progress {
  std::string phase;
  std::uint64_t bytes;
  std::optional<std::uint64_t> total;
  std::chrono::steady_clock::time_point at;
};

class ModelsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.data_dir = root_ / "data";
    fs::create_directories(root_ / "hub");
  }

  fs::path models() const { return host_.data_dir / "models"; }

  // Every recorded event must be a model-download-progress event whose payload starts with the
  // modelId key. A failed check is reported but does not stop the conversion, so later checks
  // still run.
  std::vector<Progress> progress() const {
    std::vector<Progress> out;
    for (const auto& e : host_.events()) {
      EXPECT_EQ(e.name, "model-download-progress");
      Json j = Json::parse(e.payload);
      EXPECT_EQ(j.begin().key(), "modelId");
      out.push_back({j["phase"], j["downloadedBytes"],
                     j["totalBytes"].is_null()
                         ? std::nullopt
                         : std::optional<std::uint64_t>(j["totalBytes"].get<std::uint64_t>()),
                     e.at});
    }
    return out;
  }

  // Declaration order matters: scratch_ is built first, so root_ is initialised from a directory
  // that already exists.
  ts::testing::ScratchDir scratch_{"ts-models"};
  fs::path root_ = scratch_.path();
  ts::testing::FakeHost host_;
  ts::Runtime runtime_{2, 8};
};

// A catalogue of test rows whose addresses point at the test hub.
struct TestCatalogue {
  std::vector<std::string> strings;
  std::vector<ts::models::ModelCatalogEntry> rows;

  // The rows hold views into strings, so those strings must never move. reserve(64) keeps
  // push_back from reallocating while the total stays within 64 strings, which at five strings per
  // row means twelve rows; these tests add at most four.
  void add(std::string id, std::string file, std::string url, std::string sha, std::uint64_t max) {
    strings.reserve(64);  // the rows keep views into these strings
    strings.push_back(std::move(id));
    auto& i = strings.back();
    // The display name is "Nome " plus the id, and the listings echo it back in their name field.
    strings.push_back("Nome " + i);
    auto& n = strings.back();
    strings.push_back(std::move(file));
    auto& f = strings.back();
    strings.push_back(std::move(url));
    auto& u = strings.back();
    strings.push_back(std::move(sha));
    auto& s = strings.back();
    rows.push_back({i, n, f, u, s, max});
  }
  ts::models::Catalogue span() const { return rows; }
};

// ---------------------------------------------------------------- catalogue, hashing and listings

TEST(Catalogue, LooksUpIdsExactly) {
  // The built-in catalogue holds exactly three entries.
  EXPECT_EQ(ts::models::model_catalogue().size(), 3u);
  auto ok = ts::models::find_catalogue_model("qwen35-4b");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ((*ok)->file_name, "Qwen3.5-4B-Q4_K_M.gguf");
  // Matching is exact: a different case, a surrounding space, an empty id and a bare prefix each
  // fail with the same message.
  for (const char* id : {"Qwen35-4b", " qwen35-4b", "qwen35-4b ", "", "qwen35"}) {
    auto r = ts::models::find_catalogue_model(id);
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_EQ(r.error(), "Modello non presente nel catalogo");
  }
}

TEST(Catalogue, AddressesArePinnedFilesOfTheHub) {
  // Each address must resolve a file at a 40-hex-digit revision rather than a moving branch. The
  // captured path must equal file_name, and the expected digest must be 64 lowercase hex digits.
  const std::regex pinned("https://huggingface\\.co/[^/]+/[^/]+/resolve/[0-9a-f]{40}/(.+)");
  for (const auto& e : ts::models::model_catalogue()) {
    std::smatch m;
    const std::string url(e.download_url);
    ASSERT_TRUE(std::regex_match(url, m, pinned)) << url;
    EXPECT_EQ(m[1].str(), e.file_name);
    EXPECT_TRUE(std::regex_match(std::string(e.expected_sha256), std::regex("[0-9a-f]{64}")));
  }
}

TEST_F(ModelsFixture, HashesWholeFilesAndReportsOpenFailures) {
  write_file(root_ / "empty", "");
  // 300 KiB plus 17 bytes, so the last read is a short one; the result must equal the one-shot
  // sha256_hex of the same bytes.
  std::string big = random_bytes(300 * 1024 + 17, 1);  // not a multiple of the block
  write_file(root_ / "big", big);
  EXPECT_EQ(*block_on(runtime_, ts::models::model_sha256(runtime_, root_ / "empty")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(*block_on(runtime_, ts::models::model_sha256(runtime_, root_ / "big")),
            ts::sha256_hex(big));
  // A failed open surfaces the operating system's message together with its error number.
  auto missing = block_on(runtime_, ts::models::model_sha256(runtime_, root_ / "none"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST_F(ModelsFixture, ListingsReportPresenceSizeAndVerification) {
  const std::string good = random_bytes(1000, 2);
  TestCatalogue cat;
  cat.add("good", "good.gguf", "https://x/resolve/r/good.gguf", ts::sha256_hex(good), 10000);
  cat.add("wrong", "wrong.gguf", "https://x/resolve/r/wrong.gguf", ts::sha256_hex(good), 10000);
  cat.add("empty", "empty.gguf", "https://x/resolve/r/empty.gguf", ts::sha256_hex(good), 10000);
  cat.add("dir", "dir.gguf", "https://x/resolve/r/dir.gguf", ts::sha256_hex(good), 10000);
  cat.add("partial", "partial.gguf", "https://x/resolve/r/partial.gguf", ts::sha256_hex(good),
          10000);

  // No models directory at all: everything absent, nothing created.
  auto quick = ts::models::list_catalogue_models(models(), cat.span());
  ASSERT_TRUE(quick.ok()) << quick.error();
  // With no models directory, the quick listing marks every row absent.
  for (const auto& row : *quick) EXPECT_FALSE(row["filePresent"]);
  auto full = block_on(runtime_, ts::models::list_managed_models(runtime_, models(), cat.span()));
  ASSERT_TRUE(full.ok()) << full.error();
  for (const auto& row : *full) {
    EXPECT_FALSE(row["installed"]);
    EXPECT_TRUE(row["bytesOnDisk"].is_null());
  }
  // Neither listing may create the models directory.
  EXPECT_FALSE(fs::exists(models()));

  // dir.gguf is a directory and partial exists only as ".part", so neither counts as present.
  // wrong is one byte longer than good, so its digest differs. empty is present with zero bytes.
  fs::create_directories(models() / "dir.gguf");
  write_file(models() / "good.gguf", good);
  write_file(models() / "wrong.gguf", good + "x");
  write_file(models() / "empty.gguf", "");
  write_file(models() / "partial.gguf.part", good);

  quick = ts::models::list_catalogue_models(models(), cat.span());
  ASSERT_TRUE(quick.ok());
  EXPECT_EQ(quick->dump(), Json::parse(R"([
    {"id":"good","name":"Nome good","filePresent":true},
    {"id":"wrong","name":"Nome wrong","filePresent":true},
    {"id":"empty","name":"Nome empty","filePresent":true},
    {"id":"dir","name":"Nome dir","filePresent":false},
    {"id":"partial","name":"Nome partial","filePresent":false}])")
                               .dump());

  full = block_on(runtime_, ts::models::list_managed_models(runtime_, models(), cat.span()));
  ASSERT_TRUE(full.ok());
  struct Expect {
    bool present, installed;
    Json bytes;
  };
  // Only a file whose digest matches is installed. Sizes trace the setup: good 1000, wrong 1001,
  // empty 0, and null where there is no regular file.
  const Expect expected[] = {{true, true, 1000},
                             {true, false, 1001},
                             {true, false, 0},
                             {false, false, nullptr},
                             {false, false, nullptr}};
  ASSERT_EQ(full->size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& row = (*full)[i];
    EXPECT_EQ(row["filePresent"], expected[i].present) << i;
    EXPECT_EQ(row["installed"], expected[i].installed) << i;
    EXPECT_EQ(row["bytesOnDisk"], expected[i].bytes) << i;
  }
  // The order of keys in the first row is checked, so each row must keep its fields in insertion
  // order.
  std::vector<std::string> keys;
  for (auto it = (*full)[0].begin(); it != (*full)[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "name", "fileName", "downloadUrl", "expectedSha256",
                                      "filePresent", "installed", "bytesOnDisk"}));
}

TEST_F(ModelsFixture, ListingFailsWholeWhenAStatusQueryFails) {
  // A file inside "models" reached through a non-directory: ENOTDIR counts as missing, but a name
  // too long for the system is a real failure of the query.
  TestCatalogue cat;
  cat.add("ok", "ok.gguf", "https://x/resolve/r/ok.gguf", std::string(64, '0'), 10);
  // A 300-character file name is longer than the system allows for one path component. Its status
  // query fails with error 36 instead of reading as absent, and the whole listing fails.
  cat.add("long", std::string(300, 'n'), "https://x/resolve/r/long", std::string(64, '0'), 10);
  fs::create_directories(models());
  auto quick = ts::models::list_catalogue_models(models(), cat.span());
  ASSERT_FALSE(quick.ok());
  EXPECT_EQ(quick.error(),
            "Impossibile leggere il modello locale: File name too long (os error 36)");
  auto full = block_on(runtime_, ts::models::list_managed_models(runtime_, models(), cat.span()));
  ASSERT_FALSE(full.ok());
  // The quick and the full listing must report the same message.
  EXPECT_EQ(full.error(), quick.error());
}

// ---------------------------------------------------------------- installation

class InstallTest : public ModelsFixture {
 protected:
  void SetUp() override {
    ModelsFixture::SetUp();
    // 600 KiB plus 3 bytes: large enough that a rate-limited transfer spans several progress
    // intervals.
    body_ = random_bytes(600 * 1024 + 3, 7);
    write_file(root_ / "hub" / "m.gguf", body_);
    hub_.emplace(root_ / "hub");
  }

  // One test row for the hub's file with the given switches.
  void use(const std::string& query, std::uint64_t max = 10u << 20, std::string sha = "") {
    // Starts a fresh catalogue, dropping rows added by an earlier use() or by the test itself. An
    // empty sha means the body's real digest, and the default upper bound is 10 MiB.
    cat_ = TestCatalogue{};
    cat_.add("m", "m.gguf", hub_->url("m.gguf", query), sha.empty() ? ts::sha256_hex(body_) : sha,
             max);
  }

  ts::models::InstallOptions options() {
    ts::models::InstallOptions o;
    o.catalogue = cat_.span();
    o.hub.ca_file = hub_->ca_file();
    // Records which path was probed, then returns the configured error if one is set, otherwise
    // space_, which defaults to 1 TiB.
    o.available_space = [this](const fs::path& p) -> ts::Result<std::uint64_t> {
      space_asked_ = p;
      if (space_error_) return ts::fail(*space_error_);
      return space_;
    };
    return o;
  }

  ts::Status install(const std::string& id = "m") {
    return block_on(runtime_, ts::models::install_model(host_, runtime_, id, options()));
  }

  std::future<ts::Status> install_async(const std::string& id = "m") {
    // Runs the install on its own thread, so the test can watch events or cancel while it is still
    // in progress.
    return std::async(std::launch::async, [this, id] { return install(id); });
  }

  // True once any event has the given phase, within ten seconds.
  bool wait_for_phase(const std::string& phase) {
    return host_.wait_for(
        [&](const auto& events) {
          for (const auto& e : events) {
            if (Json::parse(e.payload)["phase"] == phase) return true;
          }
          return false;
        },
        10s);
  }

  // Every failure must end with a single last_phase event carrying zero bytes and a null total,
  // and must leave no ".part" behind.
  void expect_failed_with(const ts::Status& s, const std::string& message,
                          const char* last_phase = "error") {
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), message);
    auto events = progress();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().phase, last_phase);
    EXPECT_EQ(events.back().bytes, 0u);
    EXPECT_EQ(events.back().total, std::nullopt);
    EXPECT_FALSE(fs::exists(models() / "m.gguf.part"));
  }

  std::string body_;
  std::optional<ts::testing::TestHub> hub_;
  TestCatalogue cat_;
  std::uint64_t space_ = 1ull << 40;
  std::optional<std::string> space_error_;
  fs::path space_asked_;
};

TEST_F(InstallTest, DownloadsVerifiesAndInstallsWithSpacedProgress) {
  // 614403 bytes at 400000 per second takes about 1.54 s, which is room for several spaced events.
  use("rate=400000");  // about 1.5 s, so several progress events
  ASSERT_TRUE(install().ok());
  EXPECT_EQ(read_file(models() / "m.gguf"), body_);
  EXPECT_FALSE(fs::exists(models() / "m.gguf.part"));
  EXPECT_EQ(space_asked_, models());

  auto events = progress();
  // At least five events: a first downloading event at zero, further downloading events, then
  // verifying and installed, both carrying the full size.
  ASSERT_GE(events.size(), 5u);
  const std::uint64_t n = body_.size();
  EXPECT_EQ(events.front().phase, "downloading");
  EXPECT_EQ(events.front().bytes, 0u);
  EXPECT_EQ(events[events.size() - 2].phase, "verifying");
  EXPECT_EQ(events[events.size() - 2].bytes, n);
  EXPECT_EQ(events.back().phase, "installed");
  EXPECT_EQ(events.back().bytes, n);
  std::uint64_t last = 0;
  // Every event before the last two is a downloading event with the declared total and
  // non-decreasing bytes, sent at least 250 ms after the previous one.
  for (std::size_t i = 0; i + 2 < events.size(); ++i) {
    EXPECT_EQ(events[i].phase, "downloading");
    EXPECT_EQ(events[i].total, std::optional<std::uint64_t>(n));
    EXPECT_GE(events[i].bytes, last);
    last = events[i].bytes;
    if (i > 0) {
      EXPECT_GE(events[i].at - events[i - 1].at, 250ms);
    }
  }
}

// Without a rate limit the transfer ends before a second downloading event is due, so only the
// three fixed events remain.
TEST_F(InstallTest, FastDownloadSendsOnlyTheFixedEvents) {
  use("");
  ASSERT_TRUE(install().ok());
  auto events = progress();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].phase, "downloading");
  EXPECT_EQ(events[1].phase, "verifying");
  EXPECT_EQ(events[2].phase, "installed");
}

// A matching file already in place is checked and accepted. No download happens, both events carry
// zero bytes and a null total, and the hub sees no request.
TEST_F(InstallTest, FileInPlaceIsVerifiedWithoutARequest) {
  use("");
  fs::create_directories(models());
  write_file(models() / "m.gguf", body_);
  ASSERT_TRUE(install().ok());
  auto events = progress();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].phase, "verifying");
  EXPECT_EQ(events[1].phase, "installed");
  for (const auto& e : events) {
    EXPECT_EQ(e.bytes, 0u);
    EXPECT_EQ(e.total, std::nullopt);
  }
  EXPECT_TRUE(hub_->requests().empty());
}

// A mismatching file is checked first, which is why the first event is verifying. It stays
// untouched while the download runs and is replaced only after the new body verifies.
TEST_F(InstallTest, WrongFileInPlaceStaysUntilTheNewOneIsVerified) {
  use("rate=600000");
  fs::create_directories(models());
  write_file(models() / "m.gguf", "vecchio");
  auto running = install_async();
  ASSERT_TRUE(wait_for_phase("downloading"));
  EXPECT_EQ(read_file(models() / "m.gguf"), "vecchio");
  ASSERT_TRUE(running.get().ok());
  EXPECT_EQ(read_file(models() / "m.gguf"), body_);
  EXPECT_EQ(progress().front().phase, "verifying");
}

TEST_F(InstallTest, WithoutDeclaredLengthUsesTheUpperBound) {
  const std::uint64_t max = 1u << 20;
  use("length=none", max);
  ASSERT_TRUE(install().ok());
  // Without a declared length, no event reports a total.
  for (const auto& e : progress()) EXPECT_EQ(e.total, std::nullopt);

  // Space is asked for the upper bound plus the margin.
  host_.clear_events();
  fs::remove(models() / "m.gguf");
  // 536870912 bytes is a 512 MiB margin; with one byte less than bound plus margin available, the
  // install is refused.
  space_ = max + 536870912 - 1;
  expect_failed_with(install(), "Spazio insufficiente: disponibili " +
                                    ts::models::gib_text(space_) + " GiB, richiesti almeno " +
                                    ts::models::gib_text(max + 536870912) + " GiB");

  // A body beyond the upper bound is stopped.
  host_.clear_events();
  space_ = 1ull << 40;
  // An upper bound one byte below the body's size must stop the transfer.
  use("length=none", body_.size() - 1);
  expect_failed_with(install(), "Download oltre la dimensione massima consentita");
}

TEST_F(InstallTest, DeclaredLengthAndSpaceLimits) {
  const std::uint64_t n = body_.size();
  // 536870912 bytes is 0.5 GiB. In the third case both sides are about 0.5006 GiB and both print
  // as 0.50, although the space falls one byte short.
  const std::uint64_t margin = 536870912;
  struct Case {
    std::uint64_t max;
    std::uint64_t space;
    std::string expected;  // empty: installs
  } cases[] = {
      {n, n + margin, ""},                                      // both exactly at the limit
      {n - 1, n + margin, "Dimensione del download inattesa"},  // one byte too many
      {n - 1, n + margin - 1,                                   // both: space wins
       "Spazio insufficiente: disponibili 0.50 GiB, richiesti almeno 0.50 GiB"},
  };
  // Each case starts from no models directory and no events.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    host_.clear_events();
    fs::remove_all(models());
    use("", c.max);
    space_ = c.space;
    if (c.expected.empty()) {
      EXPECT_TRUE(install().ok());
    } else {
      expect_failed_with(install(), c.expected);
    }
  }
  // 2684354560 is 2.5 times 2^30, printed with two decimals.
  EXPECT_EQ(ts::models::gib_text(2684354560ull), "2.50");

  host_.clear_events();
  // A failing space probe aborts the install, and its message is prefixed.
  space_error_ = "Input/output error (os error 5)";
  expect_failed_with(
      install(), "Impossibile verificare lo spazio disponibile: Input/output error (os error 5)");
}

TEST_F(InstallTest, ServerAnswersAndBrokenBodiesFail) {
  const std::uint64_t n = body_.size();
  struct Case {
    std::string query;
    std::string expected;
  } cases[] = {
      {"status=404", "The requested URL returned error: 404"},
      {"status=503", "The requested URL returned error: 503"},
      {"status=204", "Risposta download inattesa"},
      {"truncate=1000", "Download incompleto: 1000/" + std::to_string(n) + " byte"},
      {"declare=" + std::to_string(n + 10),
       "Download incompleto: " + std::to_string(n) + "/" + std::to_string(n + 10) + " byte"},
  };
  // Status 404 and 503 use the transport's error wording, and 204 is rejected as unexpected.
  // truncate sends 1000 bytes; declare announces n+10 bytes and sends n. Each case must leave no
  // model file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    host_.clear_events();
    use(c.query);
    expect_failed_with(install(), c.expected);
    EXPECT_FALSE(fs::exists(models() / "m.gguf"));
  }

  host_.clear_events();
  // A digest of all 'a' cannot match the body. The error names the digest actually computed, and
  // the verifying event comes just before the error event.
  use("", 10u << 20, std::string(64, 'a'));
  expect_failed_with(install(), "Checksum SHA-256 non valido: " + ts::sha256_hex(body_));
  auto events = progress();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].phase, "verifying");
}

TEST_F(InstallTest, UnknownIdAndBusySlotSendNoEvent) {
  // The hub holds back the headers for 60 s, so the install stays inside its request until it is
  // cancelled.
  use("header_delay_ms=60000");
  auto missing = install("nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Modello non presente nel catalogo");
  // An unknown id fails before any event is sent.
  EXPECT_TRUE(host_.events().empty());

  auto first = install_async();
  // The first one holds the slot from before its first event on; wait until it is in the request.
  for (int i = 0; i < 200 && hub_->requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  auto second = install();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Un download è già in corso");
  EXPECT_TRUE(host_.events().empty());

  // Cancelling another or an unknown model does nothing; the right one stops at once, while the
  // request still waits for the headers.
  TestCatalogue both;  // the running row and another one
  both.add("m", "m.gguf", hub_->url("m.gguf"), std::string(64, '0'), 10);
  both.add("other", "o.gguf", hub_->url("o.gguf"), std::string(64, '0'), 10);
  // Cancelling a row that is not running answers false, and an unknown id is an error. Only the
  // running id answers true.
  EXPECT_EQ(*ts::models::cancel_model_download("other", both.span()), false);
  auto unknown = ts::models::cancel_model_download("nope", cat_.span());
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Modello non presente nel catalogo");
  EXPECT_EQ(*ts::models::cancel_model_download("m", cat_.span()), true);
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  expect_failed_with(first.get(), "Download annullato dall'utente", "cancelled");
  // The cancelled event is the only event, since the headers never arrived.
  ASSERT_EQ(progress().size(), 1u);  // no "downloading": the headers never came

  // The slot is free again, and a cancel with nothing running answers false.
  EXPECT_EQ(*ts::models::cancel_model_download("m", cat_.span()), false);
  host_.clear_events();
  use("");
  EXPECT_TRUE(install().ok());
}

TEST_F(InstallTest, CancelWhileWaitingForData) {
  // The hub sends 100000 bytes and then stalls for 60 s, so the cancel arrives while the install
  // is waiting for data.
  use("stall_after=100000&stall_ms=60000");
  auto running = install_async();
  ASSERT_TRUE(wait_for_phase("downloading"));
  std::this_thread::sleep_for(200ms);
  // The ".part" already exists, and expect_failed_with later checks that the cancel removed it.
  EXPECT_TRUE(fs::exists(models() / "m.gguf.part"));
  EXPECT_EQ(*ts::models::cancel_model_download("m", cat_.span()), true);
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  expect_failed_with(running.get(), "Download annullato dall'utente", "cancelled");
  EXPECT_FALSE(fs::exists(models() / "m.gguf"));
}

TEST_F(InstallTest, PartFileIsRewrittenLockedAndCleanedUp) {
  use("");
  fs::create_directories(models());
  // A stale, longer ".part" from an earlier run is rewritten from its start.
  write_file(models() / "m.gguf.part", std::string(body_.size() * 2, 'z'));
  ASSERT_TRUE(install().ok());
  EXPECT_EQ(read_file(models() / "m.gguf"), body_);
  EXPECT_FALSE(fs::exists(models() / "m.gguf.part"));

  // Another instance writing the same ".part": we give up and leave its file alone.
  fs::remove(models() / "m.gguf");
  host_.clear_events();
  write_file(models() / "m.gguf.part", "altrui");
  // An open-file-description write lock on the ".part" stands for another process writing it; the
  // install must detect the lock and not take over the file.
  int fd = ::open((models() / "m.gguf.part").c_str(), O_WRONLY);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
  auto busy = install();
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error(),
            "Download dello stesso modello già in corso in un'altra finestra di Tessary");
  // The locked ".part" keeps its content, and no model file appears.
  EXPECT_EQ(read_file(models() / "m.gguf.part"), "altrui");
  EXPECT_FALSE(fs::exists(models() / "m.gguf"));
  ::close(fd);

  // A failure before the ".part" is opened removes a stale one nobody holds.
  host_.clear_events();
  // The 404 arrives before any ".part" is opened. expect_failed_with then checks that the stale,
  // now unlocked ".part" was removed anyway.
  use("status=404");
  expect_failed_with(install(), "The requested URL returned error: 404");
}

TEST_F(InstallTest, PartFilesOfKilledDownloadsGoAtTheNextInstallationOnceAnHourOld) {
  use("");
  for (const char* id : {"vecchio", "recente", "tenuto"})
    cat_.add(id, std::string(id) + ".gguf", hub_->url("m.gguf", ""), ts::sha256_hex(body_),
             10u << 20);
  fs::create_directories(models());
  // vecchio is old, recente is fresh, tenuto is old but locked, and estraneo is old but belongs to
  // no catalogue row; only vecchio may be deleted.
  const auto two_hours_ago = fs::file_time_type::clock::now() - 2h;
  for (const char* name :
       {"vecchio.gguf.part", "recente.gguf.part", "tenuto.gguf.part", "estraneo.gguf.part"}) {
    write_file(models() / name, "parziale");
    if (std::string(name) != "recente.gguf.part")
      fs::last_write_time(models() / name, two_hours_ago);
  }
  // Another instance still downloading (after a long suspend): its file stays.
  int fd = ::open((models() / "tenuto.gguf.part").c_str(), O_WRONLY);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  // The lock stays held through the install, so tenuto must survive despite its age.
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);

  ASSERT_TRUE(install().ok());
  EXPECT_FALSE(fs::exists(models() / "vecchio.gguf.part"));
  EXPECT_TRUE(fs::exists(models() / "recente.gguf.part"));
  EXPECT_TRUE(fs::exists(models() / "tenuto.gguf.part"));
  EXPECT_TRUE(
      fs::exists(models() / "estraneo.gguf.part"));  // not a catalogue file: not ours to judge
  ::close(fd);
}

// With fail_write set, every write_all call fails with a no-space message; otherwise it passes
// through to the base implementation.
struct FailingFileSystem : ts::platform::FileSystem {
  bool fail_write = false;
  ts::Status write_all(int fd, std::string_view bytes) override {
    if (fail_write) return ts::fail("No space left on device (os error 28)");
    return FileSystem::write_all(fd, bytes);
  }
};

TEST_F(InstallTest, FileSystemFailuresEndWithAnErrorEvent) {
  use("");
  FailingFileSystem failing;
  failing.fail_write = true;
  {
    ts::platform::ScopedFileSystem scope(failing);
    // Inside this block, writes go through the failing file system, so the download fails at its
    // first write.
    expect_failed_with(install(), "No space left on device (os error 28)");
  }
  // A directory where the model file goes: downloaded and verified, then the removal fails.
  host_.clear_events();
  // A directory sits where the model file goes. The body downloads and verifies, but removing the
  // old path fails with error 21, and the directory is left in place.
  fs::create_directories(models() / "m.gguf");
  expect_failed_with(install(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(models() / "m.gguf"));
}

}  // namespace
