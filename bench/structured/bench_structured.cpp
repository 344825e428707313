// Benchmarks of structured extraction, each against a peer run side by side:
//   extract   the extraction command end to end on a mid-size XLSX and PDF: a sidecar miss (the
//             extractor runs) against a hit (the sidecar answers)
//   runner    run_extractor against the same extractor started directly (posix_spawn, the document
//             on stdin from the file, stdout read whole): target overhead under 10 %
//   recovery  recovery of 5,000 failed paths against a registry of 30,000 entries, against the
//             bare I/O it cannot avoid (reading every entry, hashing every failed original)
// Usage: bench_structured [extract|runner|recovery|all]. The real ts-extractor of the build tree is
// used (TESSARY_BUILD_DIR, else the tree this program lies in).
#include "base/json.h"
#include "base/sha256.h"
#include "block_on.h"
#include "commands/bodies.h"
#include "fake_host.h"
#include "office_writer.h"
#include "pdf_writer.h"
#include "structured/extractor_runner.h"
#include "structured/sidecar.h"
#include "structured/structured_recovery.h"
#include "structured/structured_registry.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
namespace st = ts::structured;
using Clock = std::chrono::steady_clock;
using ts::testing::block_on;

namespace {

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The best of `runs`: on a shared machine the fastest run is the one least disturbed by others.
template <typename F>
double best_ms(int runs, F f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto t = Clock::now();
    f();
    best = std::min(best, ms_since(t));
  }
  return best;
}

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

fs::path build_dir(const char* argv0) {
  if (const char* b = std::getenv("TESSARY_BUILD_DIR")) return fs::absolute(b);
  return fs::canonical(fs::path(argv0)).parent_path().parent_path().parent_path();
}

// A Knowledge tree: data directory, a folder bound to the source "bench", the build's resources.
struct Tree {
  fs::path root, folder, cache;
  ts::testing::FakeHost host;
  std::string source = "bench";

  explicit Tree(const fs::path& resources) {
    char tmpl[] = "/tmp/ts-bench-structured-XXXXXX";
    root = ::mkdtemp(tmpl);
    folder = root / "k";
    fs::create_directories(folder);
    host.data_dir = root / "data";
    host.res_dir = resources;
    cache = host.data_dir / "knowledge-cache";
    ts::OrderedJson binding;
    binding["schemaVersion"] = 1;
    binding["sourceId"] = source;
    binding["folderPath"] = folder.string();
    write_file(cache / "registry-v1" / "source-folders-v1" / (ts::sha256_hex(source) + ".json"),
               *ts::json_pretty(binding));
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// About 6 MiB of sheet XML: 20,000 rows of 8 cells, text and numbers.
std::string mid_size_xlsx() {
  std::string rows;
  for (int r = 1; r <= 20000; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = 0; c < 8; ++c) {
      const std::string ref = std::string(1, static_cast<char>('A' + c)) + std::to_string(r);
      if (c % 2 == 0)
        rows += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>voce " + std::to_string(r * 8 + c) +
                "</t></is></c>";
      else
        rows += "<c r=\"" + ref + "\"><v>" + std::to_string(r * 1.25 + c) + "</v></c>";
    }
    rows += "</row>";
  }
  return ts::extractor::testing::make_xlsx({{"Vendite", rows}}, "", "<cellXfs><xf/></cellXfs>");
}

// 40 pages of 45 lines of text.
std::string mid_size_pdf() {
  std::vector<ts::extractor::testing::PdfPage> pages(40);
  for (std::size_t p = 0; p < pages.size(); ++p)
    for (int l = 0; l < 45; ++l)
      pages[p].lines.push_back("Pagina " + std::to_string(p + 1) + " riga " + std::to_string(l) +
                               ": fatturato trimestrale e margini per regione");
  return ts::extractor::testing::make_pdf(pages);
}

// The extractor started directly: stdin from the file, stdout read whole, stderr discarded.
void run_directly(const fs::path& program, const fs::path& document, const fs::path& ocr) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
  const int in = ::open(document.c_str(), O_RDONLY | O_CLOEXEC);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, null, 2);
  const std::string name = document.filename();
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("TESSARY_OCR_ROOT=" + ocr.string());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* argv[] = {program.c_str(), "--filename", name.c_str(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(argv),
                  envp.data()) != 0)
    std::abort();
  posix_spawn_file_actions_destroy(&actions);
  ::close(in);
  ::close(null);
  ::close(out[1]);
  std::string bytes;
  char buffer[256 * 1024];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;)
    if (n > 0) bytes.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status;
  ::waitpid(pid, &status, 0);
  if (bytes.empty()) std::abort();
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void bench_extract(const fs::path& resources) {
  std::printf("== extraction command end to end (real ts-extractor)\n");
  for (const auto& [name, bytes] :
       {std::pair<std::string, std::string>{"vendite.xlsx", mid_size_xlsx()},
        std::pair<std::string, std::string>{"relazione.pdf", mid_size_pdf()}}) {
    Tree tree(resources);
    ts::Runtime runtime(2, 4);
    ts::models::ManagedRuntime managed;
    ts::CommandContext ctx{tree.host, runtime, managed};
    const fs::path path = tree.folder / name;
    write_file(path, bytes);
    const fs::path side = st::structured_sidecar_path(tree.cache, ts::sha256_hex(bytes), name);
    auto extract = [&] {
      auto r =
          block_on(runtime, ts::commands::extract_structured_for_knowledge(ctx, path, tree.source));
      if (!r) {
        std::fprintf(stderr, "extraction failed: %s\n", r.error().c_str());
        std::exit(1);
      }
      // The reply travels as JSON text; read it as the page does.
      return ts::commands::Json::parse(ts::commands::reply_text(std::move(*r)))["cacheHit"]
          .get<bool>();
    };
    const double miss = best_ms(5, [&] {
      fs::remove(side);
      if (extract()) std::abort();
    });
    const double hit = best_ms(20, [&] {
      if (!extract()) std::abort();
    });
    std::printf("%-14s %6.2f MiB  sidecar %6.2f MiB  miss %8.1f ms  hit %7.1f ms  hit/miss %.3f\n",
                name.c_str(), bytes.size() / 1048576.0, fs::file_size(side) / 1048576.0, miss, hit,
                hit / miss);
  }
}

void bench_runner(const fs::path& resources) {
  std::printf("== runner overhead over the extractor run directly (target < 10%%)\n");
  const fs::path program = st::extractor_program_path(resources),
                 ocr = st::ocr_root_path(resources);
  char tmpl[] = "/tmp/ts-bench-runner-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  ts::Runtime runtime(2, 4);
  for (const auto& [name, bytes] :
       {std::pair<std::string, std::string>{"vendite.xlsx", mid_size_xlsx()},
        std::pair<std::string, std::string>{"relazione.pdf", mid_size_pdf()},
        std::pair<std::string, std::string>{"piccolo.csv", "a;b\n1;2\n"}}) {
    const fs::path document = dir / name;
    const std::string file_name = name;  // a lambda cannot capture a structured binding
    write_file(document, bytes);
    const auto runner = [&] {
      auto r = block_on(runtime,
                        st::run_extractor({slurp(document), false, 0, program, file_name, ocr}));
      if (!r) std::abort();
    };
    const auto direct = [&] { run_directly(program, document, ocr); };
    runner();  // warm the page cache and the extractor's libraries
    direct();
    // Interleaved, so that drifting machine load hits both alike.
    double ours = 1e300, peer = 1e300;
    for (int i = 0; i < 15; ++i) {
      ours = std::min(ours, best_ms(1, runner));
      peer = std::min(peer, best_ms(1, direct));
    }
    std::printf("%-14s runner %8.1f ms  direct %8.1f ms  overhead %+.1f%%\n", name.c_str(), ours,
                peer, (ours / peer - 1) * 100);
  }
  fs::remove_all(dir);
}

void bench_recovery(const fs::path& resources) {
  std::printf("== recovery of 5,000 failed paths against a registry of 30,000 entries\n");
  Tree tree(resources);
  const fs::path source_dir = st::structured_registry_dir(tree.cache, tree.source);
  fs::create_directories(source_dir);
  std::vector<std::string> failed;
  std::vector<fs::path> entries, originals;
  // 10,000 documents with 3 entries each; half of them failed in the walk.
  for (int d = 0; d < 10000; ++d) {
    const std::string name = "doc-" + std::to_string(d) + ".csv";
    const fs::path path = tree.folder / ("cartella-" + std::to_string(d % 50)) / name;
    const std::string content = "colonna;valore\nriga;" + std::to_string(d) + "\n";
    const std::string sha = ts::sha256_hex(content);
    if (d % 2 == 0) {
      write_file(path, content);
      originals.push_back(path);
      failed.push_back(path);
      const st::Value answer = {
          {"filename", name}, {"sha256", sha}, {"status", "ok"}, {"texts", {content}}};
      write_file(st::structured_sidecar_path(tree.cache, sha, name), answer.dump());
    }
    const std::string record = *st::encode_record({1, tree.source, path, sha, name});
    for (int e = 0; e < 3; ++e) {
      const fs::path entry =
          source_dir /
          st::entry_file_name(st::path_sha256_hex(path.string()), 1'700'000'000'000'000'000ULL + e,
                              "00000000-0000-4000-8000-00000000000" + std::to_string(e));
      write_file(entry, record);
      entries.push_back(entry);
    }
  }
  std::size_t items = 0;
  const double ours = best_ms(5, [&] {
    auto r = st::recover_structured_from_registry(tree.cache, tree.source, tree.folder, failed, {});
    if (!r) {
      std::fprintf(stderr, "recovery failed: %s\n", r.error().c_str());
      std::exit(1);
    }
    items = r->size();
  });
  // The peer: only the I/O the recovery cannot avoid (list and read every entry, hash every failed
  // original), with nothing checked.
  const double peer = best_ms(5, [&] {
    std::size_t bytes = 0;
    for (const auto& e : fs::directory_iterator(source_dir)) bytes += slurp(e.path()).size();
    for (const auto& o : originals) bytes += ts::sha256_hex(slurp(o)).size();
    if (bytes == 0) std::abort();
  });
  std::printf("recovered %zu items  recovery %8.1f ms  bare I/O %8.1f ms  ratio %.2f\n", items,
              ours, peer, ours / peer);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "all";
  const fs::path resources = build_dir(argv[0]) / "out" / "share";
  if (!fs::is_regular_file(st::extractor_program_path(resources))) {
    std::fprintf(stderr, "ts-extractor not found under %s\n", resources.c_str());
    return 1;
  }
  if (what == "extract" || what == "all") bench_extract(resources);
  if (what == "runner" || what == "all") bench_runner(resources);
  if (what == "recovery" || what == "all") bench_recovery(resources);
  return 0;
}
