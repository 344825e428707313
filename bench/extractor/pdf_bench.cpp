// ts-extractor on PDF, with the figures printed and the targets checked:
//  - a 100-page PDF of prose with ruled and aligned tables against pdftotext of the same file in
//    the same run: at most 1.5 times its time, under 256 MiB;
//  - the cells of the table fixtures: at least 95 % equal to the documents they were made from,
//    and no table on the prose controls;
//  - hostile pages (an image of 10^12 pixels, forms drawing each other over 40 levels, a page of
//    two million letters): a refusal or a partial answer within 5 s and 512 MiB, for extraction
//    and for the page preview.
// Each timing is the best of a few runs. Needs TESSARY_BUILD_DIR and TESSARY_SOURCE_DIR (or runs
// from the source root).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_runs.h"
#include "pdf_table_fixtures.h"
#include "pdf_writer.h"
#include "program.h"

namespace fs = std::filesystem;
using namespace ts::extractor::testing;

namespace {

std::string cell_text(const nlohmann::json& row, std::size_t c) {
  return c < row.size() && row[c].is_string() ? row[c].get<std::string>() : "";
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const fs::path work = fs::temp_directory_path() / ("ts-pdf-bench-" + std::to_string(getpid()));
  fs::create_directories(work);
  bool all_ok = true;

  const std::string pdf = mixed_pdf(100);
  const fs::path pdf_path = work / "misto.pdf";
  std::ofstream(pdf_path, std::ios::binary) << pdf;
  std::printf("PDF of 100 pages, prose with ruled and aligned tables (%zu bytes)\n", pdf.size());
  ProgramRun answer;
  Best ours = best_of(5, [&] { return answer = extract("misto.pdf", pdf); });
  Best peer = best_of(5, [&] { return run_program("/usr/bin/pdftotext", {pdf_path, "-"}, ""); });
  std::printf("  ts-extractor %.3f s, %.1f MiB, %zu tables   pdftotext %.3f s, %.1f MiB\n",
              ours.seconds, ours.rss_kb / 1024.0, answer.json()["tables"].size(), peer.seconds,
              peer.rss_kb / 1024.0);
  all_ok &= verdict("time vs pdftotext (<= 1.5)", ours.seconds / peer.seconds,
                    ours.seconds <= 1.5 * peer.seconds);
  all_ok &=
      verdict("peak memory / 256 MiB (< 1)", ours.rss_kb / 1024.0 / 256, ours.rss_kb < 256 * 1024);

  std::printf("Cells of the table fixtures\n");
  std::size_t cells = 0, equal = 0, false_tables = 0, missing_tables = 0;
  for (const TableFixture& f : pdf_table_fixtures()) {
    ProgramRun run = extract(f.name, f.pdf);
    nlohmann::json tables = run.exit_code == 0 ? run.json()["tables"] : nlohmann::json::array();
    std::size_t fixture_cells = 0, fixture_equal = 0;
    for (std::size_t t = 0; t < f.tables.size(); ++t) {
      const auto& rows = f.tables[t].rows;
      const nlohmann::json got = t < tables.size() ? tables[t]["rows"] : nlohmann::json::array();
      if (t >= tables.size()) ++missing_tables;
      for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
          ++fixture_cells;
          if (r < got.size() && cell_text(got[r], c) == rows[r][c]) ++fixture_equal;
        }
      }
    }
    if (tables.size() > f.tables.size()) false_tables += tables.size() - f.tables.size();
    cells += fixture_cells;
    equal += fixture_equal;
    std::printf("  %-30s %zu tables found, %zu expected, %zu/%zu cells equal\n", f.name.c_str(),
                tables.size(), f.tables.size(), fixture_equal, fixture_cells);
  }
  std::printf("  %zu of %zu cells equal, %zu tables missing, %zu tables too many\n", equal, cells,
              missing_tables, false_tables);
  all_ok &=
      verdict("cells equal (>= 0.95)", double(equal) / double(cells), equal * 100 >= cells * 95);
  all_ok &= verdict("false tables (0)", double(false_tables), false_tables == 0);

  std::printf("Hostile pages (goal: 5 s and 512 MiB each)\n");
  struct Hostile {
    const char* name;
    std::string pdf;
  } hostile[] = {
      {"image of 10^6 x 10^6 pixels", make_image_bomb_pdf(1'000'000, 1'000'000)},
      {"forms drawing each other, 40 levels", make_form_bomb_pdf(40, "0 0 m 1 1 l S")},
      {"the same with a letter in the last",
       make_form_bomb_pdf(40, "BT /F 12 Tf 72 720 Td (x) Tj ET")},
      {"two million letters on one page", make_text_bomb_pdf(2'000'000)},
  };
  for (const Hostile& h : hostile) {
    ProgramRun run = extract("ostile.pdf", h.pdf);
    ProgramRun shown = render("ostile.pdf", h.pdf, 1);
    std::string status = run.exit_code == 0 ? run.json()["status"].get<std::string>() : "exit";
    std::printf(
        "  %-38s %6zu bytes  extraction %.2f s %.0f MiB (%s)  preview %.2f s %.0f MiB (exit %d)\n",
        h.name, h.pdf.size(), run.seconds, run.max_rss_kb / 1024.0, status.c_str(), shown.seconds,
        shown.max_rss_kb / 1024.0, shown.exit_code);
    const bool ok = run.exit_code == 0 && run.seconds < 5 && run.max_rss_kb < 512 * 1024 &&
                    shown.seconds < 5 && shown.max_rss_kb < 512 * 1024;
    all_ok &= verdict("  slower side / 5 s (< 1), under 512 MiB",
                      std::max(run.seconds, shown.seconds) / 5, ok);
  }

  fs::remove_all(work);
  std::printf(all_ok ? "all targets met\n" : "some targets missed\n");
  return all_ok ? 0 : 1;
}
