// Knowledge store benchmarks. Run: build/bench/knowledge_bench [--quick]
//  - import_docx_for_knowledge end to end (command body, blocking pool, cache, registry): a 50-page
//    DOCX cold and as a cache hit, a DOCX whose document.xml is 30 MiB cold, and the peak memory of
//    that import against the file size;
//  - text extraction of the same files beside docx2txt, in the same run, with the ratio;
//  - registry load with 1,000 records, and the cost of one import as a folder's records grow.
#include "base/sha256.h"
#include "commands/bodies.h"
#include "knowledge/bindings.h"
#include "knowledge/document_registry.h"
#include "knowledge/docx_import.h"
#include "knowledge/docx_text.h"
#include "knowledge/records.h"
#include "knowledge/registry_lock.h"
#include "knowledge_fixture.h"
#include "platform/file_system.h"
#include "support/block_on.h"
#include "support/fake_host.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace ts;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Takes the vector by value, so sorting leaves the caller's samples in their order. For an even
// count it returns the upper of the two middle values (4 samples give index 2). An empty vector
// would index out of range, and every caller here passes at least one sample.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Fourteen words. The generator below takes its index modulo 14, so this count and that modulus
// must change together.
const char* kWords[] = {"contratto", "fornitura", "articolo",     "clausola",       "pagamento",
                        "scadenza",  "importo",   "società",      "responsabilità", "garanzia",
                        "consegna",  "fattura",   "riservatezza", "durata"};

// About 500 words per page: paragraphs of runs with formatting, a table every few pages.
std::string body_of_pages(int pages) {
  std::string body;
  // A fixed seed makes every call with the same page count return the same bytes, so the generated
  // files are the same from run to run.
  unsigned seed = 7;
  auto word = [&] {
    // A linear congruential step on an unsigned value, which wraps modulo 2^32. The word is picked
    // from the high bits (seed >> 16) because the low bits of such a generator repeat quickly.
    seed = seed * 1103515245 + 12345;
    return kWords[(seed >> 16) % 14];
  };
  for (int p = 0; p < pages; ++p) {
    // Ten paragraphs of five runs of ten words give the 500 words per page.
    for (int para = 0; para < 10; ++para) {
      body += "<w:p><w:pPr><w:pStyle w:val=\"Normale\"/><w:spacing w:after=\"120\"/></w:pPr>";
      for (int run = 0; run < 5; ++run) {
        body +=
            "<w:r><w:rPr><w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\"/><w:sz "
            "w:val=\"22\"/></w:rPr><w:t xml:space=\"preserve\">";
        // Each word is followed by a space, so the text of every run ends in a space, which
        // xml:space="preserve" keeps.
        for (int w = 0; w < 10; ++w) (body += word()) += ' ';
        body += "</w:t></w:r>";
      }
      body += "</w:p>";
    }
    // p % 5 == 4 puts a 6 x 4 table after pages 5, 10, 15 and so on, so 50 pages carry 10 tables
    // and a one-page body has none.
    if (p % 5 == 4) {
      body += "<w:tbl>";
      for (int r = 0; r < 6; ++r) {
        body += "<w:tr>";
        for (int c = 0; c < 4; ++c)
          body += "<w:tc><w:tcPr><w:tcW w:w=\"2000\"/></w:tcPr>" +
                  ts::testing::para(std::string(word()) + " " + std::to_string(r * 4 + c)) +
                  "</w:tc>";
        body += "</w:tr>";
      }
      body += "</w:tbl>";
    }
  }
  return body;
}

std::string docx_with_xml_size(std::size_t target) {
  std::string body;
  const std::string page = body_of_pages(1);
  while (body.size() + page.size() < target - 400) body += page;
  return ts::testing::make_docx(body);
}

// Sets up a scratch data directory on a fake host, a runtime and a command context, and binds the
// folder "Dati" to the source "bench". Every import then goes through
// commands::import_docx_for_knowledge.
struct Env {
  ts::testing::ScratchDir scratch;
  ts::testing::FakeHost host;
  Runtime runtime{2, 8};
  models::ManagedRuntime managed;
  // Members are initialised in declaration order, so ctx must stay below host, runtime and
  // managed, which it is built from.
  CommandContext ctx{host, runtime, managed};
  fs::path folder = scratch / "Dati";
  Env() {
    // data_dir is set before the bind, so the binding and the cache land under scratch/data.
    // cache_root() must match this as data/knowledge-cache.
    host.data_dir = scratch / "data";
    fs::create_directories(folder);
    auto bound = ts::testing::block_on(
        runtime, commands::bind_knowledge_source_folder(ctx, "bench", folder.string()));
    // A failed bind is only printed. The benchmarks still run, and each failing import then
    // reports its own error.
    if (!bound) std::fprintf(stderr, "bind: %s\n", bound.error().c_str());
  }
  fs::path cache_root() const { return host.data_dir / "knowledge-cache"; }
  Result<commands::Json> import(const fs::path& path) {
    return ts::testing::block_on(runtime,
                                 commands::import_docx_for_knowledge(ctx, path.string(), "bench"));
  }
};

// Median time of one import; each cold run imports a fresh copy under a new name (a cache miss).
double time_import(Env& env, const std::string& bytes, int runs, bool cold, const char* stem) {
  std::vector<double> times;
  const fs::path hit_path = env.folder / (std::string(stem) + "-hit.docx");
  // Cache-hit mode: one untimed import of "<stem>-hit.docx" fills the cache, and the timed runs
  // then import that same path again.
  if (!cold) {
    ts::testing::write_file(hit_path, bytes);
    (void)env.import(hit_path);
  }
  for (int i = 0; i < runs; ++i) {
    fs::path path = hit_path;
    if (cold) {
      // Cold runs write a new path "<stem>-<i>.docx" each time, so no run finds an earlier run's
      // cache entry. main gives each cold series its own stem.
      path = env.folder / (std::string(stem) + "-" + std::to_string(i) + ".docx");
      ts::testing::write_file(path, bytes);
    }
    const auto t0 = Clock::now();
    // Only the import is timed. Writing the file stays outside the interval.
    auto r = env.import(path);
    times.push_back(ms_since(t0));
    // cacheHit must be the opposite of cold. A mismatch, or a failure, is printed but its time
    // still enters the median.
    if (!r)
      std::fprintf(stderr, "import failed: %s\n", r.error().c_str());
    else if ((*r)["cacheHit"].get<bool>() == cold)
      std::fprintf(stderr, "unexpected cacheHit\n");
  }
  return median(times);
}

// ru_maxrss is this process's peak resident size so far, in KiB on Linux. Because it only grows,
// import_peak_mib takes its reading in a fresh child.
long max_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Peak resident memory that one import adds, measured in a child process.
double import_peak_mib(const fs::path& docx_path, const fs::path& cache_root) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  // Flushing before fork stops buffered output being printed twice. The child leaves through
  // _exit, which does not flush stdio.
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    const long before = max_rss_kib();
    // Calls the blocking import directly, not through Env's runtime, because after fork only the
    // calling thread exists in the child. The rise in peak RSS across this call is the result; a
    // failed import sends -1.
    auto r = knowledge::import_docx_blocking(cache_root, "bench", docx_path.string());
    const long after = max_rss_kib();
    const double mib = r.ok() ? (after - before) / 1024.0 : -1;
    // Sends the raw bytes of the double, which the parent reads back on the same machine.
    if (write(pipefd[1], &mib, sizeof mib) < 0) _exit(1);
    _exit(0);
  }
  close(pipefd[1]);
  double mib = -1;
  // A short read, for example when the child died before writing, leaves -1.
  if (read(pipefd[0], &mib, sizeof mib) != sizeof mib) mib = -1;
  close(pipefd[0]);
  // Reaps the child. Its exit status is not checked, because the value from the pipe already
  // carries the outcome.
  waitpid(pid, nullptr, 0);
  return mib;
}

// Each run forks and execs docx2txt on the file with "-" as the output. The timing includes fork
// and exec. Returns -1 at the first run that fails or cannot start (127 after a failed execlp),
// and main then prints a ratio of 0.
double time_docx2txt(const fs::path& path, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    std::fflush(stdout);
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      // The tool's output goes to /dev/null, so its text neither mixes into the report nor spends
      // time on the terminal.
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execlp("docx2txt", "docx2txt", path.c_str(), "-", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    times.push_back(ms_since(t0));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  }
  return median(times);
}

double time_extract(const std::string& bytes, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    // Extraction works on bytes already in memory, so no file read is timed, unlike docx2txt,
    // which reads from disk.
    auto r = knowledge::extract_docx_text(bytes);
    times.push_back(ms_since(t0));
    if (!r) std::fprintf(stderr, "extract failed: %s\n", r.error().c_str());
  }
  return median(times);
}

// Prints "ok" only when value <= target, so each target is an upper bound. For example, 31.2 ms
// against 30 prints OVER.
void line(const char* what, double value, const char* unit, double target) {
  std::printf("%-58s %10.2f %-4s target %8.1f %-4s %s\n", what, value, unit, target, unit,
              value <= target ? "ok" : "OVER");
}

}  // namespace

int main(int argc, char** argv) {
  // Only argv[1] is read. Any other argument runs the full benchmark with 15 runs.
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  // Builds only the large file and times extraction three times. No Env is made, so nothing is
  // bound or imported.
  if (argc > 1 && std::strcmp(argv[1], "--extract-only") == 0) {  // for profilers
    // 30u << 20 is 31,457,280 bytes, the size aimed at for document.xml.
    const std::string big = docx_with_xml_size(30u << 20);
    std::printf("extract_docx_text, 30 MiB document.xml: %.2f ms\n", time_extract(big, 3));
    return 0;
  }
  const int runs = quick ? 3 : 15;
  Env env;

  const std::string fifty = ts::testing::make_docx(body_of_pages(50));
  const std::string big = docx_with_xml_size(30u << 20);
  std::printf("50-page DOCX: %zu bytes; large DOCX: %zu bytes (document.xml about 30 MiB)\n\n",
              fifty.size(), big.size());

  std::printf("import_docx_for_knowledge, end to end (median)\n");
  line("  50 pages, cold", time_import(env, fifty, runs, true, "p50"), "ms", 30);
  {
    // The same cold import with the disk syncs turned off, to show what the syncs cost here.
    struct NoSync : platform::FileSystem {
      // Both syncs return an empty Status without doing anything. Only the two series inside this
      // block run while `use` installs it.
      Status sync_file(int) override { return {}; }
      Status sync_directory(const fs::path&) override { return {}; }
    } no_sync;
    platform::ScopedFileSystem use(no_sync);
    std::printf("  (50 pages, cold, without the file and directory syncs: %.2f ms)\n",
                time_import(env, fifty, runs, true, "p50nosync"));
    std::printf("  (document.xml of 30 MiB, cold, without the syncs: %.2f ms)\n",
                time_import(env, big, quick ? 1 : 3, true, "bignosync"));
  }
  // The hit series uses "p50-hit.docx", a different name from the cold "p50-<i>.docx" files, so
  // its one untimed import is its only miss.
  line("  50 pages, cache hit", time_import(env, fifty, runs, false, "p50"), "ms", 5);
  line("  document.xml of 30 MiB, cold", time_import(env, big, quick ? 1 : 3, true, "big"), "ms",
       600);
  const fs::path big_path = env.folder / "peak.docx";
  ts::testing::write_file(big_path, big);
  const double peak = import_peak_mib(big_path, env.cache_root());
  // Dividing by 1048576 (2^20) gives MiB. The peak is set against both the zipped file and the 30
  // MiB of XML.
  const double file_mib = big.size() / 1048576.0;
  std::printf(
      "  peak memory of that import: %.1f MiB = %.1f x the file (%.1f MiB), %.2f x document.xml "
      "(30 MiB)\n\n",
      peak, peak / file_mib, file_mib, peak / 30.0);

  std::printf("text extraction beside docx2txt (median, same files, same run)\n");
  // The pairs hold pointers to the strings, and bytes == &fifty picks each file's name and run
  // count by address.
  for (auto [name, bytes] : {std::pair<const char*, const std::string*>{"50 pages", &fifty},
                             {"30 MiB document.xml", &big}}) {
    const fs::path path =
        env.scratch / (std::string("x-") + (bytes == &fifty ? "p50" : "big") + ".docx");
    ts::testing::write_file(path, *bytes);
    const int n = bytes == &big ? (quick ? 1 : 3) : runs;
    const double ours = time_extract(*bytes, n);
    const double peer = time_docx2txt(path, n);
    std::printf(
        "  %-22s extract_docx_text %9.2f ms   docx2txt %9.2f ms   ratio %6.1fx (target >= 3x)\n",
        name, ours, peer, peer > 0 ? peer / ours : 0.0);
  }

  std::printf("\nregistry\n");
  const fs::path reg_root = env.scratch / "reg-1000";
  const std::string cached = (env.scratch / "c.txt").string();
  // One small file serves as the cached-text path of all 1,000 records.
  ts::testing::write_file(cached, "t");
  for (int i = 0; i < 1000; ++i) {
    knowledge::DocumentRecord r{
        1,       "doc-" + std::string(8, 'a') + "-" + std::to_string(100000 + i),
        "bench", "/home/u/Dati/doc" + std::to_string(i) + ".docx",
        cached,  sha256_hex(std::to_string(i))};
    // Records are written straight into the registry directory, without imports, so the timed part
    // is the lock and the load alone.
    ts::testing::write_file(knowledge::registry_dir(reg_root) / (r.document_id + ".json"),
                            *knowledge::write_document_record_json(r));
  }
  std::vector<double> loads;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    auto lock = knowledge::acquire_registry_lock(reg_root);
    auto records = knowledge::load_document_registry(reg_root);
    loads.push_back(ms_since(t0));
    // A failed load, or a count other than 1,000, is printed but still timed.
    if (!records || records->size() != 1000) std::fprintf(stderr, "registry load failed\n");
  }
  line("  load with 1,000 records (lock + load, median)", median(loads), "ms", 20);

  std::printf("  whole-folder import as records grow (small DOCX, one import each):\n");
  // A second Env with its own scratch folder, so the growth series starts from an empty registry.
  Env grow;
  const int total = quick ? 200 : 1000;
  double window = 0;
  for (int i = 1; i <= total; ++i) {
    const fs::path path = grow.folder / ("f" + std::to_string(i) + ".docx");
    ts::testing::write_file(
        path, ts::testing::make_docx(ts::testing::para("documento " + std::to_string(i))));
    const auto t0 = Clock::now();
    (void)grow.import(path);
    window += ms_since(t0);
    // A report every total / 5 imports: at 200, 400 … 1000, or every 40 with --quick. It gives the
    // mean per import since the last report, then resets the window.
    if (i % (total / 5) == 0) {
      std::printf("    records %5d: %.2f ms per import over the last %d\n", i,
                  window / static_cast<double>(total / 5), total / 5);
      window = 0;
    }
  }
  // The same folder again, unchanged: texts from the cache, every record already registered.
  std::vector<double> again;
  // Re-imports each unchanged file once, timing each import separately for the median.
  for (int i = 1; i <= total; ++i) {
    const auto t0 = Clock::now();
    (void)grow.import(grow.folder / ("f" + std::to_string(i) + ".docx"));
    again.push_back(ms_since(t0));
  }
  std::printf("    warm re-import of all %d: %.2f ms per import (median)\n", total, median(again));
  return 0;
}
