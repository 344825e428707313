// ts-extractor against LibreOffice's headless conversion to CSV on a sheet of 50,000 rows by 20
// columns of mixed cells (shared and unique texts, texts with commas and quotes, integers,
// decimals, large and tiny numbers, dates, date-times, times, percentages, booleans, blanks) that
// LibreOffice itself wrote: it reads a CSV made here, with dates as dates, and saves it as XLSX,
// ODS, XLS and CSV. Each of the four files is then converted by both programs in turn, the two
// interleaved, and the time of each printed as a ratio against the other's in the same run:
// LibreOffice at least 10 times slower on XLSX, 8 on ODS, 5 on XLS and CSV; every cell equal to
// the one LibreOffice writes.
//   build/bench/extractor_spreadsheet_bench [xlsx|ods|xls|csv ...] [--rounds N]
// Needs TESSARY_BUILD_DIR (or runs from the source root).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench_runs.h"
#include "peer_csv.h"
#include "program.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;
using namespace ts::extractor::testing;

namespace {

constexpr int kRows = 50'000, kColumns = 20;

std::string two(int n) {
  return (n < 10 ? "0" : "") + std::to_string(n);
}

std::string date_of(int n) {
  const int year = 1995 + n % 30, month = 1 + n / 30 % 12, day = 1 + n / 360 % 28;
  return std::to_string(year) + "-" + two(month) + "-" + two(day);
}

std::string time_of(int n) {
  return two(n % 24) + ":" + two(n / 24 % 60) + ":" + two(n / 7 % 60);
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// One line of the source CSV: the header row first, then the data rows.
std::string source_row(int r) {
  if (r == 0) {
    std::string line;
    for (int c = 0; c < kColumns; ++c)
      line += (c ? ",Colonna " : "Colonna ") + std::to_string(c + 1);
    return line + "\n";
  }
  std::vector<std::string> cells{
      "Voce " + std::to_string(r * 7 % 1000) + " è",
      std::to_string(r * 13 + 1),
      fixed((r * 31 + 2) / 7.0, 4),
      date_of(r),
      date_of(r * 3) + " " + time_of(r),
      fixed(r % 1000 / 10.0, 2) + "%",
      r % 2 ? "TRUE" : "FALSE",
      "Nota ☃ " + std::to_string(r),
      fixed(-1234567.891 - r, 3),
      r % 7 ? fixed((r % 900 + 1) * 1e-5, 5) : "",
      std::to_string(1'000'000'000'000LL + r),
      "\"Rossi, Mario \"\"detto\"\" " + std::to_string(r % 40) + "\"",
      time_of(r * 11),
      std::to_string(-r * 17),
      r % 5 ? "" : "Rara " + std::to_string(r),
      "Città " + std::to_string(r % 50),
      fixed(r % 5000 + 0.5, 2),
      date_of(r * 7 + 11),
      fixed(r / 3.0, 9),
      "Il bilancio consuntivo riporta ricavi e costi del periodo " + std::to_string(r % 300),
  };
  std::string line;
  for (int c = 0; c < kColumns; ++c) line += (c ? "," : "") + cells[c];
  return line + "\n";
}

struct Format {
  const char* name;
  const char* filter;  // LibreOffice's export filter for the file under test
};

const Format kFormats[] = {
    {"xlsx", "xlsx:Calc MS Excel 2007 XML"},
    {"ods", "ods:calc8"},
    {"xls", "xls:MS Excel 97"},
    {"csv", "csv:Text - txt - csv (StarCalc):44,34,76"},
};
// Comma, double quotes, UTF-8, from line 1, British English (24-hour times), quoted fields not
// forced to text, special numbers (dates, times, percentages) detected.
const char* const kCsvImport = "--infilter=CSV:44,34,76,1,,2057,false,true";
const char* const kCsvExport = "csv:Text - txt - csv (StarCalc):44,34,76";

double goal_of(const std::string& format) {
  return format == "xlsx" ? 10 : format == "ods" ? 8 : 5;
}

// LibreOffice holds booleans as numbers once a binary sheet is read back, and writes them so.
bool same_value(const std::string& ours, const std::string& peer) {
  return same_cell_value(ours, peer) || (ours == "TRUE" && peer == "1") ||
         (ours == "FALSE" && peer == "0");
}

// Seconds of a "YYYY-MM-DD HH:MM:SS" text within its day, or -1.
long clock_seconds(const std::string& text) {
  if (text.size() != 19 || text[10] != ' ' || text[13] != ':' || text[16] != ':') return -1;
  return std::stol(text.substr(11, 2)) * 3600 + std::stol(text.substr(14, 2)) * 60 +
         std::stol(text.substr(17, 2));
}

// Reading back its own XLSX and ODS files, LibreOffice shows some date-times a second early: an
// ODS cell that holds 1995-08-01T22:02:10 is written to CSV as 1995-08-01 22:02:09, where the same
// value read from CSV is written as entered. The extractor shows the second the file holds. Such
// cells are counted apart, not as differences.
bool second_early(const std::string& ours, const std::string& peer) {
  const long a = clock_seconds(ours), b = clock_seconds(peer);
  return a > 0 && b >= 0 && ours.compare(0, 10, peer, 0, 10) == 0 && b == a - 1;
}

// Cells of the extractor's one table against LibreOffice's CSV of the same file.
bool compare_cells(const nlohmann::json& answer, const std::string& peer_csv) {
  const auto peer = parse_peer_csv(peer_csv);
  const nlohmann::json& rows = answer["tables"][0]["rows"];
  std::size_t compared = 0, differing = 0, early = 0;
  for (std::size_t r = 0; r < peer.size(); ++r) {
    for (std::size_t c = 0; c < peer[r].size(); ++c) {
      const nlohmann::json* cell = r < rows.size() && c < rows[r].size() ? &rows[r][c] : nullptr;
      const std::string mine = cell && cell->is_string() ? cell->get<std::string>() : "";
      ++compared;
      if (second_early(mine, peer[r][c])) {
        ++early;
      } else if (!same_value(mine, peer[r][c])) {
        if (differing < 8)
          std::printf("    differs at row %zu column %zu: ours \"%s\", LibreOffice \"%s\"\n", r + 1,
                      c + 1, mine.c_str(), peer[r][c].c_str());
        ++differing;
      }
    }
  }
  const bool equal =
      differing == 0 && peer.size() == rows.size() && compared == std::size_t{kRows + 1} * kColumns;
  std::printf("    %zu cells compared, %zu differ, rows %zu vs %zu\n", compared, differing,
              rows.size(), peer.size());
  if (early)
    std::printf("    %zu date-times shown a second early by LibreOffice from its own file\n",
                early);
  return equal;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int rounds = 5;
  std::vector<std::string> wanted;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--rounds" && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else
      wanted.push_back(argv[i]);
  }
  const ts::testing::ScratchDir scratch("ts-spreadsheet-bench");
  const fs::path& work = scratch.path();
  const fs::path made = work / "lo", converted = work / "csv";
  fs::create_directories(made);
  fs::create_directories(converted);
  const std::string profile = "-env:UserInstallation=file://" + (work / "profile").string();
  auto soffice = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--headless", profile});
    return run_program("/usr/bin/soffice", args, "");
  };

  const fs::path source = work / "fonte.csv";
  {
    std::ofstream out(source, std::ios::binary);
    for (int r = 0; r <= kRows; ++r) out << source_row(r);
  }
  bool all_ok = true;
  for (const Format& format : kFormats) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), format.name) == wanted.end())
      continue;
    // The file under test, as LibreOffice saves the source.
    const std::string name = std::string("misto.") + format.name;
    fs::copy_file(source, work / "misto.csv", fs::copy_options::overwrite_existing);
    const ProgramRun saved = soffice({kCsvImport, "--convert-to", format.filter, "--outdir",
                                      made.string(), (work / "misto.csv").string()});
    const fs::path file = made / name;
    if (saved.exit_code != 0 || !fs::exists(file)) {
      std::printf("%s: LibreOffice wrote no file: %s\n", format.name, saved.err.c_str());
      return 1;
    }
    const std::string bytes = read_file(file);
    std::printf("%s, 50,000 x 20 mixed cells written by LibreOffice (%zu bytes)\n", format.name,
                bytes.size());
    std::vector<std::string> peer_args;
    if (std::string(format.name) == "csv") peer_args.push_back(kCsvImport);
    for (const char* a : {"--convert-to", kCsvExport, "--outdir"}) peer_args.push_back(a);
    peer_args.push_back(converted.string());
    peer_args.push_back(file.string());

    // One untimed run of each, then the two in turn.
    ProgramRun answer = extract(name, bytes);
    soffice(peer_args);
    const std::optional<Interleaved> times = interleave(
        rounds, "LibreOffice", [&] { return extract(name, bytes); },
        [&] { return soffice(peer_args); });
    if (!times) return 1;
    const auto& [ours, peer, ratios, rss_kb, peer_rss_kb] = *times;
    const double ratio = median(peer) / median(ours);
    // Pair by pair as LibreOffice's time over ours: the inverse of the ratios taken.
    std::printf(
        "  ts-extractor median %.3f s (%.3f-%.3f), %.0f MiB   LibreOffice median %.3f s "
        "(%.3f-%.3f)\n  LibreOffice / ours pair by pair %.2f-%.2f\n",
        median(ours), lowest(ours), highest(ours), rss_kb / 1024.0, median(peer), lowest(peer),
        highest(peer), 1 / highest(ratios), 1 / lowest(ratios));
    const double goal = goal_of(format.name);
    char label[64];
    std::snprintf(label, sizeof label, "LibreOffice time / ours (>= %.0f)", goal);
    all_ok &= verdict(label, ratio, ratio >= goal);
    const fs::path peer_csv = converted / "misto.csv";
    const bool equal = fs::exists(peer_csv) && compare_cells(answer.json(), read_file(peer_csv));
    all_ok &= verdict("cells equal to LibreOffice's", equal ? 1.0 : 0.0, equal);
  }
  std::printf(all_ok ? "all targets met\n" : "some targets missed\n");
  return all_ok ? 0 : 1;
}
