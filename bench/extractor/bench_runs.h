// What the extractor benchmarks share: the best of a few runs of a program (a failed run ends the
// benchmark), our program and a peer run in turn, and one printed verdict per target.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "program.h"

namespace ts::extractor::testing {

struct Best {
  double seconds = 1e9;
  long rss_kb = 0;  // the largest peak of the runs
};

template <typename Run>
Best best_of(int times, Run run) {
  Best best;
  for (int i = 0; i < times; ++i) {
    ProgramRun r = run();
    if (r.exit_code != 0) {
      std::fprintf(stderr, "run failed (%d): %s\n", r.exit_code, r.err.substr(0, 300).c_str());
      std::exit(1);
    }
    best.seconds = std::min(best.seconds, r.seconds);
    best.rss_kb = std::max(best.rss_kb, r.max_rss_kb);
  }
  return best;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The times of `rounds` runs of our program and its peer, taken in turn so that a drift of the
// machine's speed touches both alike.
struct Interleaved {
  std::vector<double> ours, peer;
  std::vector<double> ratios;        // ours / peer, pair by pair
  long rss_kb = 0, peer_rss_kb = 0;  // the largest peaks
};

// Nothing when a run fails; the failure is printed.
template <typename Ours, typename Peer>
std::optional<Interleaved> interleave(int rounds, const char* peer_name, Ours ours, Peer peer) {
  Interleaved times;
  for (int round = 0; round < rounds; ++round) {
    const ProgramRun run = ours();
    const ProgramRun other = peer();
    if (run.exit_code != 0 || other.exit_code != 0) {
      std::printf("  run failed: ours %d %s, %s %d\n", run.exit_code,
                  run.err.substr(0, 200).c_str(), peer_name, other.exit_code);
      return std::nullopt;
    }
    times.ours.push_back(run.seconds);
    times.peer.push_back(other.seconds);
    times.ratios.push_back(run.seconds / other.seconds);
    times.rss_kb = std::max(times.rss_kb, run.max_rss_kb);
    times.peer_rss_kb = std::max(times.peer_rss_kb, other.max_rss_kb);
  }
  return times;
}

inline double lowest(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}
inline double highest(const std::vector<double>& v) {
  return *std::max_element(v.begin(), v.end());
}

inline bool verdict(const char* name, double ratio, bool ok) {
  std::printf("  %-34s ratio %.2f  %s\n", name, ratio, ok ? "OK" : "MISSED");
  return ok;
}

}  // namespace ts::extractor::testing
