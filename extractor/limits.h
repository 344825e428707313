// The bounds every extraction runs within: what the back end accepts of an answer, what the page
// accepts of a table, and how long and how much memory one run may take.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace ts::extractor {

// The back end never sends more than 48 MiB.
inline constexpr std::size_t kMaxInputBytes = 50'331'648;
// The back end refuses one byte more than 24 MiB of answer; a render answer must fit in 8 MiB.
inline constexpr std::size_t kMaxAnswerBytes = 25'165'824;
inline constexpr std::size_t kMaxRenderAnswerBytes = 8'388'608;
// Tables larger than the page accepts are cut here, with a warning.
inline constexpr std::size_t kMaxTableRows = 100'000;
inline constexpr std::size_t kMaxTableColumns = 16'384;
inline constexpr std::size_t kMaxTableCells = 2'000'000;
// PDF pages past this one are not read, with a warning. Poppler keeps every page it has opened
// (about a kilobyte each) until the document is closed, and reads each in tens of microseconds
// even when it is empty; a document of more pages with real text would not fit the answer or the
// time budget anyway.
inline constexpr int kMaxPdfPages = 50'000;
// The caller kills the run after 120 s. New work stops after the soft budget; the hard limit ends
// the process with a reason of its own before the caller's kill.
inline constexpr std::chrono::seconds kSoftTimeBudget{90};
inline constexpr unsigned kHardTimeLimitSeconds = 110;
// Address space of the whole process: renders, OCR and decompressed parts stay well within it.
inline constexpr std::uint64_t kAddressSpaceLimit = 3ull << 30;

// A deadline that long loops consult so that one slow document cannot eat the caller's budget.
class Budget {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Budget(Clock::duration allowance = kSoftTimeBudget)
      : deadline_(Clock::now() + allowance) {}
  bool expired() const { return Clock::now() >= deadline_; }
  // Time left before the deadline; zero once it has passed.
  Clock::duration left() const {
    return std::max(deadline_ - Clock::now(), Clock::duration::zero());
  }

 private:
  Clock::time_point deadline_;
};

}  // namespace ts::extractor
