// ts-extractor against the peer tools, side by side in one run, with the ratios printed:
//  - a 100-page text PDF against pdftotext: at most 1.5 times its time, under 300 MB;
//  - one page rendered against pdftoppm -r 150 -png: at most 1.5 times its time;
//  - a 50,000 x 20 XLSX against LibreOffice's headless conversion to CSV: at least 5 times
//    faster, with the same cell values.
// Each timing is the best of a few runs. Needs TESSARY_BUILD_DIR (or runs from the source root).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_runs.h"
#include "office_writer.h"
#include "pdf_writer.h"
#include "peer_csv.h"
#include "program.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;
using namespace ts::extractor::testing;

namespace {

// The stream is a temporary, so it is flushed and closed at the end of this statement; the whole
// file is on disk before any peer program opens it.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

int main() {
  // Line buffering makes each printed line appear as soon as it ends, even when standard output is
  // a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Every input and every peer output is written under this directory; `work` refers into
  // `scratch` and is valid only while `scratch` lives.
  const ts::testing::ScratchDir scratch("ts-extractor-bench");
  const fs::path& work = scratch.path();
  bool all_ok = true;

  // 100 pages of running text.
  std::vector<PdfPage> pages;
  // Each line carries its page and line number, so no two of the 4,000 lines are alike.
  for (int p = 0; p < 100; ++p) {
    PdfPage page;
    for (int line = 0; line < 40; ++line)
      page.lines.push_back("Pagina " + std::to_string(p + 1) + ", riga " +
                           std::to_string(line + 1) +
                           ": il bilancio consuntivo riporta ricavi, costi e margini del periodo.");
    pages.push_back(page);
  }
  // The same bytes go to ts-extractor directly and to pdftotext through the file written below.
  const std::string pdf = make_pdf(pages);
  const fs::path pdf_path = work / "cento.pdf";
  write_file(pdf_path, pdf);

  std::printf("PDF text, 100 pages (%zu bytes)\n", pdf.size());
  // A run that exits non-zero ends the whole program inside best_of. For pdftotext, "-" sends the
  // text to standard output.
  Best ours = best_of(5, [&] { return extract("cento.pdf", pdf); });
  Best peer = best_of(5, [&] { return run_program("/usr/bin/pdftotext", {pdf_path, "-"}, ""); });
  std::printf("  ts-extractor %.3f s, %.1f MB   pdftotext %.3f s, %.1f MB\n", ours.seconds,
              ours.rss_kb / 1024.0, peer.seconds, peer.rss_kb / 1024.0);
  // The printed figure is ours over the peer: 0.60 s against 0.50 s prints 1.20 and passes, since
  // 0.60 <= 0.75.
  all_ok &= verdict("time vs pdftotext (<= 1.5)", ours.seconds / peer.seconds,
                    ours.seconds <= 1.5 * peer.seconds);
  // Peak memory in KiB over 1024 and 300: a peak of 150 MB prints 0.50. Only our memory is
  // checked.
  all_ok &=
      verdict("peak memory MB / 300 (< 1)", ours.rss_kb / 1024.0 / 300, ours.rss_kb < 300 * 1024);

  std::printf("PDF page render, page 50 at 150 dpi\n");
  ours = best_of(5, [&] { return render("cento.pdf", pdf, 50); });
  // -f 50 -l 50 limits pdftoppm to the page ts-extractor renders; its PNG goes under the prefix
  // work/page.
  peer = best_of(5, [&] {
    return run_program(
        "/usr/bin/pdftoppm",
        {"-r", "150", "-png", "-f", "50", "-l", "50", pdf_path, (work / "page").string()}, "");
  });
  std::printf("  ts-extractor %.3f s   pdftoppm %.3f s\n", ours.seconds, peer.seconds);
  all_ok &= verdict("time vs pdftoppm (<= 1.5)", ours.seconds / peer.seconds,
                    ours.seconds <= 1.5 * peer.seconds);

  // 50,000 rows of 20 columns: texts, integers and decimals.
  const int kRows = 50000, kColumns = 20;
  std::string strings_xml;
  const int kDistinct = 1000;
  // Every text cell below points into these 1,000 shared strings by index.
  for (int i = 0; i < kDistinct; ++i)
    strings_xml += "<si><t>Voce " + std::to_string(i) + " è</t></si>";
  std::string sheet;
  // About 30 bytes per cell: 50,000 x 20 x 30 reserves 30,000,000 bytes.
  sheet.reserve(kRows * kColumns * 30);
  // One letter per column, which holds only up to 26 columns; 20 columns give A to T.
  auto column_name = [](int c) { return std::string(1, static_cast<char>('A' + c)); };
  for (int r = 1; r <= kRows; ++r) {
    sheet += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = 0; c < kColumns; ++c) {
      std::string ref = column_name(c) + std::to_string(r);
      // Columns 0, 4, 8, 12 and 16 are shared texts, 1, 5, 9, 13 and 17 integers, the rest
      // decimals with four places. For row 1: column 0 points to string 7, column 1 holds 14, and
      // column 2 holds 33 / 7 written as 4.7143.
      if (c % 4 == 0) {
        sheet += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string((r * 7 + c) % kDistinct) +
                 "</v></c>";
      } else if (c % 4 == 1) {
        sheet += "<c r=\"" + ref + "\"><v>" + std::to_string(r * 13 + c) + "</v></c>";
      } else {
        char v[32];
        std::snprintf(v, sizeof v, "%.4f", (r * 31 + c) / 7.0);
        sheet += "<c r=\"" + ref + "\"><v>" + v + "</v></c>";
      }
    }
    sheet += "</row>";
  }
  const std::string xlsx = make_xlsx(
      {{"Dati", sheet}}, "", "<cellXfs count=\"1\"><xf numFmtId=\"0\"/></cellXfs>", strings_xml);
  const fs::path xlsx_path = work / "grande.xlsx";
  write_file(xlsx_path, xlsx);
  std::printf("XLSX 50,000 x 20 (%zu bytes)\n", xlsx.size());
  // `answer` keeps the last of the three runs; its JSON is what the cells are checked against.
  ProgramRun answer;
  ours = best_of(3, [&] {
    answer = extract("grande.xlsx", xlsx);
    return answer;
  });
  const fs::path profile = work / "lo-profile";
  ProgramRun lo_run;
  // The profile under `work` gives LibreOffice its own user installation. `lo_run` is kept so that
  // its output can be shown if no CSV appears.
  peer = best_of(2, [&] {
    lo_run = run_program(
        "/usr/bin/soffice",
        {"--headless", "-env:UserInstallation=file://" + profile.string(), "--convert-to",
         "csv:Text - txt - csv (StarCalc):44,34,76", "--outdir", work.string(), xlsx_path.string()},
        "");
    return lo_run;
  });
  std::printf("  ts-extractor %.3f s, %.1f MB   LibreOffice %.3f s\n", ours.seconds,
              ours.rss_kb / 1024.0, peer.seconds);
  // Here the ratio is inverted, the peer's time over ours: 4.0 s against 0.5 s prints 8.00 and
  // passes.
  all_ok &= verdict("LibreOffice time / ours (>= 5)", peer.seconds / ours.seconds,
                    peer.seconds >= 5 * ours.seconds);

  // LibreOffice names its output after the input's stem, so grande.xlsx becomes grande.csv in
  // `work`.
  if (!fs::exists(work / "grande.csv")) {
    std::printf("LibreOffice wrote no CSV: %s %s\n", lo_run.out.c_str(), lo_run.err.c_str());
    return 1;
  }
  auto lo_rows = parse_peer_csv(read_file(work / "grande.csv"));
  auto rows = answer.json()["tables"][0]["rows"];
  std::size_t compared = 0, differing = 0;
  // Only rows present on both sides are compared, and the columns follow LibreOffice's rows. A
  // cell we lack, or one that is not a string, counts as empty.
  for (std::size_t r = 0; r < lo_rows.size() && r < rows.size(); ++r) {
    for (std::size_t c = 0; c < lo_rows[r].size(); ++c) {
      std::string ours_cell =
          c < rows[r].size() && rows[r][c].is_string() ? rows[r][c].get<std::string>() : "";
      ++compared;
      if (!same_cell_value(ours_cell, lo_rows[r][c])) {
        // Only the first five differences are printed; all of them are counted.
        if (differing < 5)
          std::printf("  differs at row %zu column %zu: ours \"%s\", LibreOffice \"%s\"\n", r + 1,
                      c + 1, ours_cell.c_str(), lo_rows[r][c].c_str());
        ++differing;
      }
    }
  }
  // The sheet has no header row, so both sides must have 50,000 rows and exactly 1,000,000 cells
  // must have been compared. A missing or extra row fails here even when no cell differs.
  bool rows_match = lo_rows.size() == rows.size() && compared == std::size_t(kRows) * kColumns;
  std::printf("  %zu cells compared, %zu differ, rows %zu vs %zu\n", compared, differing,
              rows.size(), lo_rows.size());
  all_ok &= verdict("cells equal to LibreOffice's", differing == 0 ? 1.0 : 0.0,
                    differing == 0 && rows_match);
  std::printf(all_ok ? "all targets met\n" : "some targets missed\n");
  return all_ok ? 0 : 1;
}
