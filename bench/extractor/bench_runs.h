// What the extractor benchmarks share: the best of a few runs of a program (a failed run ends the
// benchmark) and one printed verdict per target.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>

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

inline bool verdict(const char* name, double ratio, bool ok) {
  std::printf("  %-34s ratio %.2f  %s\n", name, ratio, ok ? "OK" : "MISSED");
  return ok;
}

}  // namespace ts::extractor::testing
