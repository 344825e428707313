// Benchmarks of the local-model subsystem, each against a peer tool in the same run:
//   sha256    model_sha256 of a 1 GiB file vs `openssl dgst -sha256` (target: ratio <= 1.1)
//   download  installation of 1 GiB from the local test hub vs `curl -o` (target: ratio <= 1.25,
//             resident memory growth < 64 MiB, at most one progress event per 250 ms)
//   start     start to ready against the stand-in server: how long after the server's own readiness
//             our probe loop notices it
// Usage: bench_models [sha256|download|start|all] (start needs port 18080: run it through
// tests/support/in-own-netns). Set TESSARY_BENCH_MIB to change the file size.
#include "base/sha256.h"
#include "block_on.h"
#include "fake_host.h"
#include "models/managed_runtime.h"
#include "models/model_manager.h"
#include "pseudo_random_file.h"
#include "test_hub.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ts::testing::block_on;

namespace {

// Bytes to use: TESSARY_BENCH_MIB mebibytes shifted left by 20, default 1024 (1 GiB). For example,
// "256" gives 268,435,456. A value strtoull cannot parse gives 0.
std::uint64_t bench_bytes() {
  const char* mib = std::getenv("TESSARY_BENCH_MIB");
  return (mib ? std::strtoull(mib, nullptr, 10) : 1024) << 20;
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

fs::path make_workdir() {
  char tmpl[] = "/tmp/ts-bench-models-XXXXXX";
  // mkdtemp fills in the XXXXXX of tmpl in place and returns a pointer into it, so it is copied
  // into the path before tmpl goes out of scope.
  return ::mkdtemp(tmpl);
}

void make_file(const fs::path& path, std::uint64_t size) {
  ts::testing::write_pseudo_random_file(path, size);
}

// Seconds taken by a peer command (the best of `runs`).
double peer_seconds(ts::Runtime& runtime, const std::vector<std::string>& argv, int runs) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    ts::SpawnOptions o;
    o.program = argv[0];
    o.args.assign(argv.begin() + 1, argv.end());
    const auto t = Clock::now();
    auto r = block_on(runtime, ts::run_process(o, std::nullopt, {}));
    const double s = seconds_since(t);
    if (!r || !r->exit.success()) {
      std::fprintf(stderr, "peer %s failed: %s\n", argv[0].c_str(),
                   r ? r->err.bytes.c_str() : r.error().c_str());
      std::exit(1);
    }
    best = std::min(best, s);
  }
  return best;
}

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // rfind(key, 0) == 0 is a prefix test. atol skips the spaces after the key and stops at " kB",
    // so "VmRSS:   123456 kB" gives 123456. Returns -1 when no line matches.
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  }
  return -1;
}

void report(const char* what, double ours, double peer, double target) {
  // ours / peer, so lower is better. For example, 1.05 s against 1.00 s gives 1.050, which is ok
  // against 1.10.
  const double ratio = ours / peer;
  std::printf("%-10s ours %.3f s, peer %.3f s, ratio %.3f (target <= %.2f) %s\n", what, ours, peer,
              ratio, target, ratio <= target ? "ok" : "OVER");
}

void bench_sha256(ts::Runtime& runtime, const fs::path& dir) {
  const auto file = dir / "model.gguf";
  make_file(file, bench_bytes());
  // Both read from the page cache: one warm-up each, then the best of three.
  (void)ts::models::file_sha256_blocking(file);
  double ours = 1e9;
  std::string digest;
  for (int i = 0; i < 3; ++i) {
    const auto t = Clock::now();
    auto d = block_on(runtime, ts::models::model_sha256(runtime, file));
    ours = std::min(ours, seconds_since(t));
    digest = d ? *d : d.error();
  }
  const double peer =
      peer_seconds(runtime, {"/usr/bin/openssl", "dgst", "-sha256", file.string()}, 4);
  std::printf("sha256     %s (%llu MiB)\n", digest.c_str(),
              static_cast<unsigned long long>(bench_bytes() >> 20));
  report("sha256", ours, peer, 1.10);
  // The file is removed so it does not stay in the work directory alongside the download
  // benchmark's 1 GiB files.
  fs::remove(file);
}

void bench_download(ts::Runtime& runtime, const fs::path& dir) {
  const auto hub_root = dir / "hub";
  fs::create_directories(hub_root);
  make_file(hub_root / "big.gguf", bench_bytes());
  const std::string sha = ts::models::file_sha256_blocking(hub_root / "big.gguf").value();
  ts::testing::TestHub hub(hub_root);
  const std::string url = hub.url("big.gguf");
  const std::string name = "Bench";
  const ts::models::ModelCatalogEntry rows[] = {
      {"bench", name, "big.gguf", url, sha, bench_bytes() * 2}};

  // Peer first, so both read the hub's file from the page cache.
  const double peer = peer_seconds(runtime,
                                   {"/usr/bin/curl", "-sS", "-L", "--cacert", hub.ca_file(), "-o",
                                    (dir / "curl.out").string(), url},
                                   2);
  fs::remove(dir / "curl.out");

  double ours = 1e9;
  long rss_growth_kib = 0;
  double min_gap = 1e9;
  std::size_t events = 0;
  // Two installs, each with a fresh host and data directory. The fastest time and the largest
  // memory growth are kept.
  for (int i = 0; i < 2; ++i) {
    ts::testing::FakeHost host;
    host.data_dir = dir / ("data" + std::to_string(i));
    ts::models::InstallOptions options;
    options.catalogue = rows;
    options.hub.ca_file = hub.ca_file();
    const long rss_before = status_kib("VmRSS:");
    const auto t = Clock::now();
    auto done = block_on(runtime, ts::models::install_model(host, runtime, "bench", options));
    const double s = seconds_since(t);
    if (!done) {
      std::fprintf(stderr, "download failed: %s\n", done.error().c_str());
      std::exit(1);
    }
    ours = std::min(ours, s);
    // VmHWM is the process's peak since it started, so its difference from the VmRSS taken just
    // before the install is an upper bound on what this install added.
    rss_growth_kib = std::max(rss_growth_kib, status_kib("VmHWM:") - rss_before);
    std::vector<Clock::time_point> times;
    for (const auto& e : host.events()) {
      // Only events whose phase is "downloading" count toward the gaps. `events` ends up as the
      // count of all events of the last install.
      if (nlohmann::json::parse(e.payload)["phase"] == "downloading") times.push_back(e.at);
    }
    events = host.events().size();
    // The smallest gap between consecutive progress events over both installs. It stays at 1e9
    // when fewer than two such events arrive.
    for (std::size_t k = 1; k < times.size(); ++k) {
      min_gap = std::min(
          min_gap, std::chrono::duration<double, std::milli>(times[k] - times[k - 1]).count());
    }
    // Each iteration's data directory is removed, so the next one starts from an empty one.
    fs::remove_all(host.data_dir);
  }
  report("download", ours, peer, 1.25);
  std::printf(
      "download   resident memory growth %.1f MiB (target < 64), %zu events, smallest gap between "
      "progress events %.0f ms (target >= 250)\n",
      rss_growth_kib / 1024.0, events, min_gap);
}

void bench_start(ts::Runtime& runtime, const fs::path& dir) {
  const std::string bytes = "bench model";
  const std::string sha = ts::sha256_hex(bytes);
  const ts::models::ModelCatalogEntry rows[] = {
      {"bench", "Bench", "bench.gguf", "https://x/resolve/r/bench.gguf", sha, 100}};
  ts::testing::FakeHost host;
  host.data_dir = dir / "data";
  host.exe_dir = ts::testing::build_dir() / "tests/support/fake-llama";
  fs::create_directories(host.data_dir / "models");
  // The model bytes are written straight into data/models, and the catalogue row's hash is the
  // hash of those same bytes.
  std::ofstream(host.data_dir / "models" / "bench.gguf") << bytes;
  const int load_ms = 1500;
  ::setenv("FAKE_LLAMA_LOAD_MS", std::to_string(load_ms).c_str(), 1);

  ts::models::ManagedRuntime state;
  std::vector<double> overheads, starts;
  double total = 0;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Clock::now();
    auto started =
        block_on(runtime, ts::models::start_runtime(host, runtime, state, "bench", rows));
    const auto launched = Clock::now();
    // When start fails, ready takes its error, so the one check below covers both steps.
    auto ready =
        started ? block_on(runtime, ts::models::wait_runtime_ready(runtime, state)) : started;
    const auto t_ready = Clock::now();
    if (!ready) {
      std::fprintf(stderr, "start failed: %s\n", ready.error().c_str());
      std::exit(1);
    }
    // The server's own readiness comes load_ms after its launch (plus its start-up, ignored here,
    // so the overhead is if anything overstated).
    const auto server_ready = launched + std::chrono::milliseconds(load_ms);
    overheads.push_back(std::chrono::duration<double, std::milli>(t_ready - server_ready).count());
    starts.push_back(std::chrono::duration<double, std::milli>(launched - t0).count());
    total += std::chrono::duration<double>(t_ready - t0).count();
    (void)block_on(runtime, ts::models::stop_runtime(runtime, state));
  }
  // With five samples, index size / 2 (2) is the median and back() is the worst.
  std::sort(overheads.begin(), overheads.end());
  std::sort(starts.begin(), starts.end());
  std::printf(
      "start      start to ready %.2f s on average with a %d ms load; probe overhead over the "
      "server's "
      "own readiness: median %.0f ms, worst %.0f ms (pause between attempts 800 ms)\n",
      total / overheads.size(), load_ms, overheads[overheads.size() / 2], overheads.back());
  std::printf(
      "start      the start command itself (checks, hash, port probe, launch): median %.0f ms, "
      "worst %.0f ms\n",
      starts[starts.size() / 2], starts.back());
}

}  // namespace

int main(int argc, char** argv) {
  // An unknown name runs no benchmark, but the work directory is still created and removed.
  const std::string what = argc > 1 ? argv[1] : "all";
  // One runtime and one work directory are shared by all three benchmarks.
  ts::Runtime runtime{2, 8};
  const fs::path dir = make_workdir();
  if (what == "sha256" || what == "all") bench_sha256(runtime, dir);
  if (what == "download" || what == "all") bench_download(runtime, dir);
  if (what == "start" || what == "all") bench_start(runtime, dir);
  fs::remove_all(dir);
  return 0;
}
