// An XLS of 50,000 rows by 20 columns of mixed cells (shared and inline texts, integers,
// decimals, dates, date-times, percentages, booleans, errors and formulas with number, text,
// boolean and error results) through ts-extractor and through LibreOffice's headless conversion
// to CSV, in the same run: at least 5 times faster, with every cell equal.
//   build/bench/extractor_xls_bench
// Needs TESSARY_BUILD_DIR (or runs from the source root).

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_runs.h"
#include "peer_csv.h"
#include "program.h"
#include "support/scratch_dir.h"
#include "xls_writer.h"

namespace fs = std::filesystem;
using namespace ts::extractor::testing;

namespace {

// Cell contents depend only on (r, c), and each column keeps one kind of cell. `serial` runs from
// 36000 to 55999; for r = 2, c = 3 it is 36000 + 17 = 36017.
XlsCell cell_at(unsigned r, unsigned c) {
  using C = XlsCell;
  const double serial = 36000 + (r * 7 + c) % 20000;
  switch (c) {
    case 0:
      return {r, c, C::kText, "Voce " + std::to_string((r * 7) % 1000) + " è"};
    case 1:
      return {r, c, C::kRk, "", double(r * 13 + 1)};
    case 2:
      return {r, c, C::kNumber, "", (r * 31 + c) / 7.0};
    case 3:
      return {r, c, C::kNumber, "", serial, 1};
    case 4:
      // The day fraction is r / 86400, since r stays below 86,400. Row 43,200 adds exactly 0.5.
      return {r, c, C::kNumber, "", serial + (r % 86400) / 86400.0, 2};
    case 5:
      return {r, c, C::kNumber, "", (r % 1000) / 1000.0, 3};
    case 6:
      return {r, c, C::kBool, "", double(r % 2), 5};
    case 7:
      return {r, c, C::kFormulaText, "Caffè " + std::to_string(r % 100) + " e Decimali"};
    case 8:
      return {r, c, C::kFormulaNumber, "", r * 2.5 - 1000};
    case 9:
      // Rows whose number is divisible by 3 (0, 3, 6, ...) hold an error result and all other rows
      // a boolean result. The error value alternates by the parity of r.
      return r % 3 ? XlsCell{r, c, C::kFormulaBool, "", double(r % 2), 5}
                   : XlsCell{r, c, C::kFormulaError, "", r % 2 ? 7.0 : 42.0};  // =1/0, =NA()
    case 10:
      return {r, c, C::kLabel, "Nota ☃ " + std::to_string(r)};
    case 11:
      return {r, c, C::kNumber, "", -1234567.891 - r};
    case 12:
      // The values run from 1e-7 in row 0 to 0.005 in row 49,999.
      return {r, c, C::kNumber, "", (r + 1) * 1e-7};
    case 13:
      return {r, c, C::kError, "", r % 2 ? 15.0 : 23.0};
    case 14:
      return {r, c, C::kFormulaNumber, "", serial, 1};
    case 15:
      return {r, c, C::kText, "Città " + std::to_string(r % 50)};
    case 16:
      return {r, c, C::kRk, "", -double(r)};
    case 17:
      // Values up to 1e15 + 49,999 stay below 2^53, so every integer here is exact in a double.
      return {r, c, C::kNumber, "", 1e15 + r};
    case 18:
      return {r, c, C::kNumber, "", serial + 0.5, 2};
    default:
      return {r, c, C::kNumber, "", r / 3.0};
  }
}

// LibreOffice keeps no boolean cells: it holds them as the numbers 1 and 0 and writes them so.
bool same_value(const std::string& ours, const std::string& peer) {
  return same_cell_value(ours, peer) || (ours == "TRUE" && peer == "1") ||
         (ours == "FALSE" && peer == "0");
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const ts::testing::ScratchDir scratch("ts-xls-bench");
  const fs::path& work = scratch.path();
  // cell_at fills data from row 0 and there is no header, so both sides should show exactly 50,000
  // rows.
  const unsigned kRows = 50000, kColumns = 20;
  XlsSheet sheet{"Dati", {}};
  sheet.cells.reserve(std::size_t{kRows} * kColumns);
  for (unsigned r = 0; r < kRows; ++r)
    for (unsigned c = 0; c < kColumns; ++c) sheet.cells.push_back(cell_at(r, c));
  const std::string xls = make_xls({sheet});
  // The million cells are no longer needed once the XLS bytes exist, so their memory is released
  // before the timed runs.
  sheet.cells.clear();
  sheet.cells.shrink_to_fit();
  const fs::path xls_path = work / "misto.xls";
  std::ofstream(xls_path, std::ios::binary) << xls;
  std::printf("XLS %u x %u mixed cells (%zu bytes)\n", kRows, kColumns, xls.size());

  ProgramRun answer;
  // The lambda returns the assignment, so `answer` holds the last successful run. A failed run
  // exits inside best_of.
  const Best ours = best_of(3, [&] { return answer = extract("misto.xls", xls); });
  const fs::path profile = work / "lo-profile";
  // The peer writes misto.csv into `work`, named after the input's stem.
  const Best peer = best_of(2, [&] {
    return run_program(
        "/usr/bin/soffice",
        {"--headless", "-env:UserInstallation=file://" + profile.string(), "--convert-to",
         "csv:Text - txt - csv (StarCalc):44,34,76", "--outdir", work.string(), xls_path.string()},
        "");
  });
  // A non-zero exit already ended the program in best_of; this check catches a run that succeeded
  // but wrote no file.
  if (!fs::exists(work / "misto.csv")) {
    std::printf("LibreOffice wrote no CSV\n");
    return 1;
  }
  std::printf("  ts-extractor %.3f s, %.1f MB   LibreOffice %.3f s\n", ours.seconds,
              ours.rss_kb / 1024.0, peer.seconds);
  // The peer's time over ours: 3.0 s against 0.4 s prints 7.50 and passes.
  const bool fast = verdict("LibreOffice time / ours (>= 5)", peer.seconds / ours.seconds,
                            peer.seconds >= 5 * ours.seconds);

  const auto lo_rows = parse_peer_csv(read_file(work / "misto.csv"));
  const nlohmann::json rows = answer.json()["tables"][0]["rows"];
  std::size_t compared = 0, differing = 0;
  // Rows are compared only up to the shorter side; missing or non-string cells of ours count as
  // empty.
  for (std::size_t r = 0; r < lo_rows.size() && r < rows.size(); ++r) {
    for (std::size_t c = 0; c < lo_rows[r].size(); ++c) {
      const std::string mine =
          c < rows[r].size() && rows[r][c].is_string() ? rows[r][c].get<std::string>() : "";
      ++compared;
      if (!same_value(mine, lo_rows[r][c])) {
        // At most ten differences are printed, and every one is counted.
        if (differing < 10)
          std::printf("  differs at row %zu column %zu: ours \"%s\", LibreOffice \"%s\"\n", r + 1,
                      c + 1, mine.c_str(), lo_rows[r][c].c_str());
        ++differing;
      }
    }
  }
  // Equality also needs matching row counts and all 1,000,000 cells compared, so a dropped row
  // fails even when no compared cell differs.
  const bool equal =
      differing == 0 && lo_rows.size() == rows.size() && compared == std::size_t{kRows} * kColumns;
  std::printf("  %zu cells compared, %zu differ, rows %zu vs %zu   %s\n", compared, differing,
              rows.size(), lo_rows.size(), equal ? "OK" : "MISSED");
  // The exit status combines the speed verdict with the cell check, which is printed inline rather
  // than through verdict.
  std::printf(fast && equal ? "all targets met\n" : "some targets missed\n");
  return fast && equal ? 0 : 1;
}
