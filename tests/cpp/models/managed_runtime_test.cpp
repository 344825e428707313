// The managed model server against the stand-in llama-server. Port 18080 is fixed, so this binary
// runs in a network namespace of its own (see CMakeLists.txt).
#include "models/managed_runtime.h"
#include "models/loopback_http.h"

#include "base/sha256.h"
#include "block_on.h"
#include "fake_host.h"
#include "process_wait.h"
#include "scratch_dir.h"
#include "test_hub.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <csignal>
#include <fstream>
#include <regex>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using ts::testing::block_on;
using ts::testing::process_ends_within;

namespace {

// Both model files get these bytes. Only test-model's catalogue digest matches them, so
// wrong-model fails its checksum.
const std::string kModelBytes = "GGUF stand-in model bytes";

struct TestModel {
  std::string sha = ts::sha256_hex(kModelBytes);
  std::string wrong_sha = std::string(64, 'b');
  ts::models::ModelCatalogEntry rows[2] = {
      {"test-model", "Modello di prova", "test.gguf", "https://127.0.0.1/x/resolve/r/test.gguf",
       sha, 1000},
      {"wrong-model", "Modello sbagliato", "wrong.gguf", "https://127.0.0.1/x/resolve/r/wrong.gguf",
       wrong_sha, 1000}};
  ts::models::Catalogue catalogue() const { return rows; }
};

// Puts data_dir under the given root and exe_dir at the build's fake-llama directory, whose
// llama-server is the program that gets started. Both model files are written here.
void prepare_host(ts::testing::FakeHost& host, const fs::path& root) {
  host.data_dir = root / "data";
  host.exe_dir = ts::testing::build_dir() / "tests/support/fake-llama";
  fs::create_directories(host.data_dir / "models");
  std::ofstream(host.data_dir / "models" / "test.gguf") << kModelBytes;
  std::ofstream(host.data_dir / "models" / "wrong.gguf") << kModelBytes;
}

// Helper mode: started as a separate program by the test "the server dies with the program". It
// starts the server, prints its pid, then either stops it the way the exit path does or dies by
// SIGKILL, as a crash would.
const int exit_helper = [] {
  // Runs during static initialization of every process of this binary. Without
  // TS_RUNTIME_TEST_HELPER it does nothing, and the tests run as usual.
  const char* mode = std::getenv("TS_RUNTIME_TEST_HELPER");
  if (!mode) return 0;
  // Static so nothing is destroyed before the process ends, whether by _Exit or by SIGKILL.
  static TestModel model;
  static ts::testing::FakeHost host;
  prepare_host(host, std::getenv("TS_RUNTIME_TEST_DIR"));
  static ts::models::ManagedRuntime state;
  static ts::Runtime runtime{2, 4};
  auto started = block_on(
      runtime, ts::models::start_runtime(host, runtime, state, "test-model", model.catalogue()));
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    // Exit code 3 marks a failed start, with its error on stderr for the parent to show.
    std::_Exit(3);
  }
  // The parent reads this pid from stdout. The flush is needed because _Exit and SIGKILL both
  // discard buffered output.
  std::printf("%u\n", (*started)["pid"].get<unsigned>());
  std::fflush(stdout);
  if (std::string(mode) == "exit") {
    // Asks for a stop and leaves without waiting for it; exit code 4 means the request was
    // refused.
    auto stopped = ts::models::request_runtime_stop(state);
    std::_Exit(stopped ? 0 : 4);
  }
  ::kill(::getpid(), SIGKILL);
  return 0;
}();

std::vector<std::string> cmdline_of(pid_t pid) {
  // In /proc/<pid>/cmdline each argument ends with a NUL byte. A final piece without a NUL is not
  // returned.
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string all(std::istreambuf_iterator<char>(in), {});
  std::vector<std::string> args;
  std::string cur;
  for (char c : all) {
    if (c == '\0') {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return args;
}

sockaddr_in server_address() {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(18080);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A listening socket on 127.0.0.1:18080 held by the test, as another program would hold it.
struct PortHolder {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  PortHolder() {
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);  // a previous test's TIME_WAIT
    sockaddr_in a = server_address();
    // Throws if the port cannot be held, which fails the test that built the holder.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
      throw std::runtime_error("cannot hold port 18080");
    }
  }
  ~PortHolder() { ::close(fd); }
};

// Whether a plain bind (no SO_REUSEADDR) of 127.0.0.1:18080 succeeds right now.
bool plain_bind_works() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = server_address();
  // Without SO_REUSEADDR, bind fails while a socket on the port lingers in TIME_WAIT, and that is
  // what the caller checks for.
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Returns a connected descriptor that the caller must close, or -1 if nothing accepts on the port.
int connect_to_server() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = server_address();
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prepare_host(host_, root_);
    // Clears the variables that shape the test server's behaviour, because a test that sets them
    // may end early on a failed assertion before unsetting them.
    for (const char* v : {"FAKE_LLAMA_ALIAS_MODE", "FAKE_LLAMA_STDERR", "FAKE_LLAMA_EXIT_CODE",
                          "FAKE_LLAMA_LOAD_MS"}) {
      ::unsetenv(v);
    }
  }
  void TearDown() override {
    (void)ts::models::request_runtime_stop(state_);
    // Polls up to 200 times every 50 ms, about 10 seconds, and returns whether or not the status
    // reached stopped.
    wait_until_stopped();
  }

  ts::Result<Json> start(const std::string& id = "test-model") {
    return block_on(runtime_,
                    ts::models::start_runtime(host_, runtime_, state_, id, model_.catalogue()));
  }
  ts::Result<Json> wait_ready() {
    ts::models::ReadinessTiming t;
    // Tests wait up to 20 s for readiness, probing every 100 ms.
    t.give_up = 20s;
    t.pause = 100ms;
    return block_on(runtime_, ts::models::wait_runtime_ready(runtime_, state_, t));
  }
  ts::Result<Json> stop() { return block_on(runtime_, ts::models::stop_runtime(runtime_, state_)); }
  Json status() { return ts::models::runtime_status_snapshot(state_); }
  void wait_until_stopped() {
    for (int i = 0; i < 200 && status()["status"] != "stopped"; ++i)
      std::this_thread::sleep_for(50ms);
  }

  ts::testing::ScratchDir scratch_{"ts-runtime"};
  // Declared after scratch_, so the directory exists when root_ is initialized from it.
  fs::path root_ = scratch_.path();
  TestModel model_;
  ts::testing::FakeHost host_;
  ts::models::ManagedRuntime state_;
  ts::Runtime runtime_{2, 8};
};

TEST_F(RuntimeTest, StartsWithTheExactCommandLineAndAFreshAlias) {
  auto started = start();
  ASSERT_TRUE(started.ok()) << started.error();
  const Json& s = *started;
  EXPECT_EQ(s["status"], "process_started");
  EXPECT_EQ(s["endpoint"], "http://127.0.0.1:18080");
  EXPECT_EQ(s["verifiedModelId"], "test-model");
  EXPECT_EQ(s["verifiedModelName"], "Modello di prova");
  const std::string alias = s["expectedAlias"];
  // The alias is a version-4 UUID with a fixed prefix, fresh for each start. The server must echo
  // it back to be accepted.
  EXPECT_TRUE(std::regex_match(
      alias,
      std::regex("tessary-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << alias;
  const pid_t pid = s["pid"].get<pid_t>();
  const auto model_path = (host_.data_dir / "models" / "test.gguf").string();
  // The whole argument vector is compared, so any added, dropped or reordered option fails here.
  EXPECT_EQ(cmdline_of(pid),
            (std::vector<std::string>{(host_.exe_dir / "llama-server").string(), "-m", model_path,
                                      "-c", "4096", "--host", "127.0.0.1", "--port", "18080",
                                      "--alias", alias}));

  // Loading first (503), then the server proves to be the recorded process by its alias.
  auto ready = wait_ready();
  ASSERT_TRUE(ready.ok()) << ready.error();
  // modelId in the ready answer is the alias the server reported, which equals the expected one.
  EXPECT_EQ(ready->dump(),
            Json({{"status", "ready"}, {"endpoint", "http://127.0.0.1:18080"}, {"modelId", alias}})
                .dump());

  // A second start leaves the running one alone.
  auto again = start();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "Motore già avviato o in avvio");
  EXPECT_EQ(status()["expectedAlias"], alias);
  EXPECT_EQ(status()["pid"], pid);

  // Stop waits for the end; a new start gets a new alias, even though the old server's port is
  // still in TIME_WAIT (a connection was open when it was killed).
  int conn = connect_to_server();
  ASSERT_GE(conn, 0);
  auto stopped = stop();
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  // After the stop every process-specific field is null, and only the endpoint stays.
  EXPECT_EQ(stopped->dump(), Json({{"status", "stopped"},
                                   {"endpoint", "http://127.0.0.1:18080"},
                                   {"pid", nullptr},
                                   {"expectedAlias", nullptr},
                                   {"verifiedModelId", nullptr},
                                   {"verifiedModelName", nullptr}})
                                 .dump());
  // stop returned only after the process ended, so it must be gone within a second.
  EXPECT_TRUE(process_ends_within(pid, 1000ms));
  char byte;
  (void)::read(conn, &byte, 1);  // the server's side closed first
  ::close(conn);
  EXPECT_FALSE(plain_bind_works()) << "expected the killed server's port in TIME_WAIT";
  auto restarted = start();
  ASSERT_TRUE(restarted.ok()) << restarted.error();
  // The restart must bind despite the lingering socket and must receive an alias different from
  // the killed server's.
  EXPECT_NE((*restarted)["expectedAlias"], alias);
  EXPECT_TRUE(wait_ready().ok());
}

TEST_F(RuntimeTest, HeldPortFailsTheStartAndKeepsOthersOutMeanwhile) {
  PortHolder holder;
  // The start runs on another thread so that the state can be observed while its bind against the
  // held port is in progress.
  auto started = std::async(std::launch::async, [this] { return start(); });
  // Waits about one second at most for the status to reach starting.
  for (int i = 0; i < 100 && status()["status"] != "starting"; ++i)
    std::this_thread::sleep_for(10ms);
  Json during = status();
  EXPECT_EQ(during["status"], "starting");
  // While starting, neither a pid nor an alias is recorded yet.
  EXPECT_EQ(during["pid"], nullptr);
  EXPECT_EQ(during["expectedAlias"], nullptr);
  auto second = start();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Motore già avviato o in avvio");
  // Both the bare stop request and the full stop are refused while a start is in progress.
  auto stop_request = ts::models::request_runtime_stop(state_);
  ASSERT_FALSE(stop_request.ok());
  EXPECT_EQ(stop_request.error(), "Avvio del motore ancora in corso");
  auto stop_command = stop();
  ASSERT_FALSE(stop_command.ok());
  EXPECT_EQ(stop_command.error(), "Avvio del motore ancora in corso");

  auto result = started.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Porta 18080 già occupata");
  EXPECT_EQ(status()["status"], "stopped");
  // The held port is returned as the start's error but is not kept as last_error.
  EXPECT_FALSE(state_.last_error.has_value());
}

TEST_F(RuntimeTest, WrongAliasIsRefusedAndPaddedAliasIsTrimmed) {
  // Proxies from the environment must not carry the loopback probe anywhere.
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  ::setenv("FAKE_LLAMA_ALIAS_MODE", "wrong", 1);
  ASSERT_TRUE(start().ok());
  // The server answers with another alias, so readiness fails instead of accepting whatever
  // listens on the port.
  auto wrong = wait_ready();
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "Il server HTTP non corrisponde al runtime gestito");
  ASSERT_TRUE(stop().ok());

  ::setenv("FAKE_LLAMA_ALIAS_MODE", "padded", 1);
  auto started = start();
  // In padded mode the server surrounds the alias with whitespace, and readiness still matches it
  // after trimming.
  ASSERT_TRUE(started.ok());
  auto ready = wait_ready();
  ASSERT_TRUE(ready.ok()) << ready.error();
  EXPECT_EQ((*ready)["modelId"], (*started)["expectedAlias"]);
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
}

TEST_F(RuntimeTest, ReadinessGivesUpWithTheLastAttemptsReason) {
  ::setenv("FAKE_LLAMA_LOAD_MS", "-1", 1);  // loads for ever
  ASSERT_TRUE(start().ok());
  ts::models::ReadinessTiming quick;
  // About six probes fit in 600 ms, and the timeout message carries the reason of the last one, a
  // 503 while loading.
  quick.give_up = 600ms;
  quick.pause = 100ms;
  auto loading = block_on(runtime_, ts::models::wait_runtime_ready(runtime_, state_, quick));
  ASSERT_FALSE(loading.ok());
  EXPECT_EQ(loading.error(),
            "Timeout caricamento modello: Modello in caricamento: HTTP 503 Service Unavailable");
  ASSERT_TRUE(stop().ok());

  // A recorded process whose port nobody answers on.
  ::setenv("FAKE_LLAMA_EXIT_CODE", "0", 1);
  ::setenv("FAKE_LLAMA_EXIT_DELAY_MS", "3000", 1);
  // The 3 s exit delay outlasts the 600 ms wait, so the process stays recorded while nothing
  // answers on its port.
  ASSERT_TRUE(start().ok());
  ::unsetenv("FAKE_LLAMA_EXIT_DELAY_MS");
  auto unreachable = block_on(runtime_, ts::models::wait_runtime_ready(runtime_, state_, quick));
  ASSERT_FALSE(unreachable.ok());
  // Only the prefix is fixed; the connection failure's own text follows it.
  EXPECT_EQ(unreachable.error().rfind(
                "Timeout caricamento modello: Server non ancora raggiungibile: ", 0),
            0u)
      << unreachable.error();
}

TEST(RuntimeStatusText, NamesTheStandardPhrase) {
  EXPECT_EQ(ts::models::http_status_text(503), "503 Service Unavailable");
  EXPECT_EQ(ts::models::http_status_text(404), "404 Not Found");
  // A code without a standard phrase gets a fixed placeholder in place of the phrase.
  EXPECT_EQ(ts::models::http_status_text(599), "599 <unknown status code>");
}

TEST_F(RuntimeTest, ServerThatPrintsAndExitsLeavesItsReport) {
  ::setenv("FAKE_LLAMA_STDERR", "prima riga\\n\\n   seconda riga  \\r\\nterza riga senza a capo",
           1);
  ::setenv("FAKE_LLAMA_EXIT_CODE", "1", 1);
  ::setenv("FAKE_LLAMA_EXIT_DELAY_MS", "100", 1);
  auto started = start();
  ::unsetenv("FAKE_LLAMA_EXIT_DELAY_MS");
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ((*started)["status"], "process_started");
  // The server exits by itself after 100 ms, and the status returns to stopped without any stop
  // call.
  wait_until_stopped();
  const Json s = status();
  EXPECT_EQ(s["status"], "stopped");
  EXPECT_EQ(s["pid"], nullptr);
  EXPECT_EQ(s["expectedAlias"], nullptr);
  // The model's path is named by its file alone.
  const std::string report =
      "llama-server terminato: code=Some(1), signal=None. Log: main: loading model 'test.gguf' | "
      "prima riga | seconda riga | terza riga senza a capo";
  ASSERT_TRUE(state_.last_error.has_value());
  // The report gives the exit as code and signal, then the log lines trimmed, with blank ones
  // dropped, joined by " | ".
  EXPECT_EQ(*state_.last_error, report);
  auto ready = wait_ready();
  ASSERT_FALSE(ready.ok());
  // With the process gone, readiness returns the stored report instead of probing the port.
  EXPECT_EQ(ready.error(), report);

  // A start that fails later still clears the old report.
  auto unknown = start("nope");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Modello non presente nel catalogo");
  // The unknown-model start fails after clearing the report, so the following wait finds only that
  // no process runs.
  EXPECT_FALSE(state_.last_error.has_value());
  EXPECT_EQ(status()["status"], "stopped");
  auto nothing = wait_ready();
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error(), "Il processo llama-server non è in esecuzione");
}

TEST_F(RuntimeTest, ServerThatCannotLoadItsModelSaysWhy) {
  // The release's own log of a model of an unknown architecture: the cause comes early, then the
  // consequences and the clean-up, with the model's full path in several lines.
  const std::string model = (host_.data_dir / "models" / "test.gguf").string();
  const std::string log =
      "0.00.031.687 I srv  llama_server: initializing ...\n"
      "0.00.057.464 I srv    load_model: loading model '" +
      model +
      "'\n"
      "0.00.113.263 E llama_model_load: error loading model: unknown model architecture: 'foobar'\n"
      "0.00.113.316 E llama_model_load_from_file_impl: failed to load model\n"
      "0.00.113.997 E common_fit_params: encountered an error while trying to fit params to free "
      "device memory: failed to load model\n"
      "0.00.148.184 E llama_model_load: error loading model: unknown model architecture: 'foobar'\n"
      "0.00.148.218 E llama_model_load_from_file_impl: failed to load model\n"
      "0.00.148.222 E cmn  common_init_: failed to load model '" +
      model +
      "'\n"
      "0.00.148.226 E srv    load_model: failed to load model, '" +
      model +
      "'\n"
      "0.00.148.230 I srv    operator(): operator(): cleaning up before exit...\n"
      "0.00.169.860 E srv  server_run_i: exiting due to model loading error\n";
  ::setenv("FAKE_LLAMA_STDERR", log.c_str(), 1);
  ::setenv("FAKE_LLAMA_EXIT_CODE", "1", 1);
  ::setenv("FAKE_LLAMA_EXIT_DELAY_MS", "100", 1);
  auto started = start();
  ::unsetenv("FAKE_LLAMA_EXIT_DELAY_MS");
  ASSERT_TRUE(started.ok()) << started.error();
  wait_until_stopped();
  auto ready = wait_ready();
  ASSERT_FALSE(ready.ok());
  // The tail keeps the first two error lines and then the last four lines. The repeated cause, the
  // fit-params error and the early info lines drop out, timestamps and level letters are stripped,
  // and runs of spaces collapse.
  EXPECT_EQ(
      ready.error(),
      "llama-server terminato: code=Some(1), signal=None. Log: llama_model_load: error loading "
      "model: unknown model architecture: 'foobar' | llama_model_load_from_file_impl: failed "
      "to load model | cmn common_init_: failed to load model 'test.gguf' | srv load_model: "
      "failed to load model, 'test.gguf' | srv operator(): operator(): cleaning up before "
      "exit... | srv server_run_i: exiting due to model loading error");
  // No part of the report may reveal the data directory.
  EXPECT_EQ(ready.error().find(host_.data_dir.string()), std::string::npos);
}

TEST_F(RuntimeTest, StartRefusesBadModelsAndAMissingProgram) {
  fs::create_directories(host_.data_dir / "models" / "dir.gguf");
  struct Case {
    std::string id;
    std::function<void()> setup;
    std::string expected;
  } cases[] = {
      {"wrong-model", [] {}, "Modello GGUF non valido: checksum errato"},
      {"test-model", [&] { fs::remove(host_.data_dir / "models" / "test.gguf"); },
       "Modello Modello di prova non installato"},
      {"test-model", [&] { fs::create_directories(host_.data_dir / "models" / "test.gguf"); },
       "Modello Modello di prova non installato"},
      {"test-model",
       [&] {
         fs::remove(host_.data_dir / "models" / "test.gguf");
         std::ofstream(host_.data_dir / "models" / "test.gguf") << kModelBytes;
         // The previous case left test.gguf as an empty directory, which remove deletes. After the
         // valid file is rewritten, only the program is missing.
         host_.exe_dir = root_ / "empty";
       },
       "Impossibile avviare llama-server: " + (root_ / "empty" / "llama-server").string() +
           ": No such file or directory"},
  };
  // The cases run in order, and each setup builds on the files left by the one before.
  for (auto& c : cases) {
    SCOPED_TRACE(c.expected);
    c.setup();
    auto r = start(c.id);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected);
    // Every refused start leaves the status at stopped.
    EXPECT_EQ(status()["status"], "stopped");
  }
  // Nothing to stop is no failure.
  auto stopped = stop();
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ((*stopped)["status"], "stopped");
}

TEST(RuntimeExit, ServerDiesWithTheProgram) {
  for (const char* mode : {"exit", "crash"}) {
    SCOPED_TRACE(mode);
    ts::testing::ScratchDir scratch("ts-runtime-exit");
    const fs::path dir = scratch.path();
    ts::Runtime runtime{1, 2};
    ts::SpawnOptions o;
    // Reruns this very binary. The helper variable makes its static initializer start a server and
    // end the process before any test runs.
    o.program = "/proc/self/exe";
    o.env = std::vector<std::string>{
        std::string("TS_RUNTIME_TEST_HELPER=") + mode, "TS_RUNTIME_TEST_DIR=" + dir.string(),
        "TESSARY_BUILD_DIR=" + ts::testing::build_dir().string(), "FAKE_LLAMA_LOAD_MS=0"};
    auto run = block_on(runtime, ts::run_process(o, std::nullopt, {}));
    ASSERT_TRUE(run.ok()) << run.error();
    ASSERT_FALSE(run->out.bytes.empty()) << run->err.bytes;
    // The helper's output is the server pid followed by a newline, where stoi stops.
    const pid_t server = std::stoi(run->out.bytes);
    // In both modes the server must end within 5 s of its parent leaving.
    EXPECT_TRUE(process_ends_within(server, 5000ms));
  }
}

// ---------------------------------------------------------------- pure parts

TEST(OutputTail, SplitsByLinesWhateverTheChunks) {
  ts::models::OutputTail tail;
  // A line split over reads, a multi-byte character split over reads, CRLF, blank lines.
  tail.feed(0, "alfa be");
  tail.feed(0, "ta\r\n\n   \r\ncaf\xC3");
  tail.feed(0, "\xA9 \xFF fine\n");
  tail.feed(1, "errore senza a capo");
  // finish flushes each stream's last line that has no newline.
  tail.finish(0);
  tail.finish(1);
  // CRLF, blank and space-only lines are dropped, the character split across reads is rejoined,
  // and the lone invalid byte is replaced by a valid sequence.
  EXPECT_EQ(tail.lines(), (std::vector<std::string>{"alfa beta", "caf\xC3\xA9 \xEF\xBF\xBD fine",
                                                    "errore senza a capo"}));

  ts::models::OutputTail many;
  // Only the last lines survive: of the ten numbered ones, riga 9 and riga 10 remain beside the
  // long line and the read error.
  for (int i = 1; i <= 10; ++i) many.feed(1, "riga " + std::to_string(i) + "\n\n");
  many.feed(1, std::string(300, 'x') + "\n");
  many.add_error("errore di lettura");
  many.finish(1);
  EXPECT_EQ(many.lines(), (std::vector<std::string>{"riga 9", "riga 10", std::string(200, 'x'),
                                                    "errore di lettura"}));

  ts::models::OutputTail wide;
  std::string accents;
  for (int i = 0; i < 250; ++i) accents += "\xC3\xA8";  // 250 characters, 500 bytes
  wide.feed(0, "  " + accents + "  \n");
  ASSERT_EQ(wide.lines().size(), 1u);
  // The cap is 200 characters, not bytes: 300 ASCII x's keep 200 bytes, while 250 two-byte
  // characters keep 400 bytes, after the surrounding spaces are trimmed.
  EXPECT_EQ(wide.lines()[0], accents.substr(0, 400));
}

TEST(OutputTail, KeepsTheFirstErrorsBeforeTheLastLines) {
  ts::models::OutputTail tail;
  tail.feed(1, "avvio\nerror: prima causa\nerror: prima causa\nGGML_ASSERT(n > 0) failed\n");
  tail.feed(1, "error: terza, non tenuta\n");
  for (int i = 1; i <= 5; ++i) tail.feed(1, "riga " + std::to_string(i) + "\n");
  // Two distinct error lines come first, without the duplicate or the third error, then the last
  // four lines, so riga 1 falls out.
  EXPECT_EQ(tail.lines(),
            (std::vector<std::string>{"error: prima causa", "GGML_ASSERT(n > 0) failed", "riga 2",
                                      "riga 3", "riga 4", "riga 5"}));
  // An error still among the last lines is not listed twice.
  ts::models::OutputTail recent;
  recent.feed(0, "uno\ndue\nerror: ora\n");
  // Here the error already sits among the last lines, so it appears once and in its place.
  EXPECT_EQ(recent.lines(), (std::vector<std::string>{"uno", "due", "error: ora"}));
}

TEST(LogLine, IsCleanedOfPrefixAndPaths) {
  struct Case {
    std::string line, text;
    bool names_error;
  } cases[] = {
      {"0.00.113.263 E llama_model_load: error loading model: unknown model architecture: 'x'",
       "llama_model_load: error loading model: unknown model architecture: 'x'", true},
      {"0.00.148.222 E cmn  common_init_: failed to load model "
       "'/home/mario/.local/share/app.tessary.local/models/qwen.gguf'",
       "cmn common_init_: failed to load model 'qwen.gguf'", true},
      {"0.00.148.230 I srv    operator(): cleaning up before exit...",
       "srv operator(): cleaning up before exit...", false},
      {"0.00.039.962 W srv  server_setup: an error that is only a warning",
       "srv server_setup: an error that is only a warning", false},
      {"error: invalid argument: --foo", "error: invalid argument: --foo", true},
      {"gguf_init_from_file: failed to open GGUF file 'C:\\Users\\Mario Rossi\\AppData\\m.gguf' "
       "(No such file or directory)",
       "gguf_init_from_file: failed to open GGUF file 'm.gguf' (No such file or directory)", true},
      {"llama_model_loader: failed to load model from C:\\Users\\Mario Rossi\\AppData\\m.gguf",
       "llama_model_loader: failed to load model from m.gguf", true},
      {"load: /opt/lib/libggml.so: cannot open shared object",
       "load: libggml.so: cannot open shared object", false},
      {"GET /health 200 http://127.0.0.1:18080/v1/models nessun errore",
       "GET /health 200 http://127.0.0.1:18080/v1/models nessun errore", false},
      {"12.5 E non è un prefisso: /dati/", "12.5 E non è un prefisso: /dati/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto out = ts::models::clean_log_line(c.line);
    EXPECT_EQ(out.text, c.text);
    EXPECT_EQ(out.names_error, c.names_error);
  }
}

TEST(RuntimeStatus, IsDerivedFromTheRecord) {
  ts::models::ManagedRuntime s;
  EXPECT_EQ(ts::models::runtime_status_snapshot(s)["status"], "stopped");
  // Status is derived from the record: stopping_pid gives stopping, a stop_error on top gives
  // stop_failed, and starting overrides both.
  s.stopping_pid = 42;
  EXPECT_EQ(ts::models::runtime_status_snapshot(s)["status"], "stopping");
  EXPECT_EQ(ts::models::runtime_status_snapshot(s)["pid"], 42);
  s.stop_error = "x";
  EXPECT_EQ(ts::models::runtime_status_snapshot(s)["status"], "stop_failed");
  // A recorded stop_error is returned as the refusal; without one, a stop already under way is
  // refused with its own message.
  auto refused = ts::models::request_runtime_stop(s);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "x");
  s.stop_error.reset();
  refused = ts::models::request_runtime_stop(s);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Arresto del runtime già in corso");
  s.starting = true;
  EXPECT_EQ(ts::models::runtime_status_snapshot(s)["status"], "starting");
}

}  // namespace
