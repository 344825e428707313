// ts-extractor on PDF, with the figures printed and the targets checked:
//  - three PDFs of 100 pages (prose; prose with ruled and aligned tables; a report LibreOffice
//    wrote) against pdftotext of the same file, the two interleaved: at most 1.1 times its time
//    (the ratio of the medians), under 256 MiB;
//  - the cells of the table fixtures: at least 95 % equal to the documents they were made from,
//    and no table on the prose controls;
//  - hostile pages (an image of 10^12 pixels, forms drawing each other over 40 levels, a page of
//    two million letters): a refusal or a partial answer within 5 s and 512 MiB, for extraction
//    and for the page preview.
// Each timing is the best of a few runs. Needs TESSARY_BUILD_DIR and TESSARY_SOURCE_DIR (or runs
// from the source root).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench_runs.h"
#include "pdf_table_fixtures.h"
#include "pdf_writer.h"
#include "program.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;
using namespace ts::extractor::testing;

namespace {

std::string cell_text(const nlohmann::json& row, std::size_t c) {
  return c < row.size() && row[c].is_string() ? row[c].get<std::string>() : "";
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const ts::testing::ScratchDir scratch("ts-pdf-bench");
  const fs::path& work = scratch.path();
  bool all_ok = true;

  // Three PDFs of 100 pages: prose, prose with ruled and aligned tables, and a report that
  // LibreOffice wrote (headings, paragraphs and a bordered table on each page, its own fonts).
  std::vector<PdfPage> prose_pages(100);
  for (int p = 0; p < 100; ++p)
    for (int line = 0; line < 40; ++line)
      prose_pages[p].lines.push_back("Pagina " + std::to_string(p + 1) + ", riga " +
                                     std::to_string(line + 1) +
                                     ": il bilancio consuntivo riporta ricavi, costi e margini.");
  std::string report_html = "<html><body>";
  for (int p = 1; p <= 100; ++p) {
    report_html += std::string(p > 1 ? "<h2 style=\"page-break-before: always\">" : "<h2>") +
                   "Sezione " + std::to_string(p) + "</h2>";
    for (int k = 0; k < 3; ++k)
      report_html += "<p>Nel periodo " + std::to_string(p) +
                     " la gestione ha registrato ricavi in crescita, costi stabili e un margine "
                     "operativo in linea con il piano; il paragrafo " +
                     std::to_string(k + 1) + " riassume le voci principali del conto.</p>";
    report_html +=
        "<table border=\"1\"><tr><th>Voce</th><th>Importo</th><th>Quota</th>"
        "<th>Data</th></tr>";
    for (int r = 1; r <= 8; ++r)
      report_html += "<tr><td>Voce " + std::to_string(p * 10 + r) + "</td><td>" +
                     std::to_string(p * 137 + r * 11) + ",50</td><td>" + std::to_string(r * 3) +
                     "%</td><td>2024-0" + std::to_string(1 + r % 9) + "-1" + std::to_string(r) +
                     "</td></tr>";
    report_html += "</table>";
  }
  report_html += "</body></html>";
  std::ofstream(work / "relazione.html", std::ios::binary) << report_html;
  const ProgramRun written = run_program(
      "/usr/bin/soffice",
      {"--headless", "-env:UserInstallation=file://" + (work / "profile").string(), "--convert-to",
       "pdf:writer_web_pdf_Export", "--outdir", work.string(), (work / "relazione.html").string()},
      "");
  if (written.exit_code != 0 || !fs::exists(work / "relazione.pdf")) {
    std::printf("LibreOffice wrote no PDF: %s\n", written.err.c_str());
    return 1;
  }
  const struct {
    const char* name;
    std::string pdf;
  } documents[] = {
      {"prosa.pdf", make_pdf(prose_pages)},
      {"misto.pdf", mixed_pdf(100)},
      {"relazione.pdf", read_file(work / "relazione.pdf")},
  };
  constexpr int kRounds = 25;  // runs of a tenth of a second: fewer leave the median to chance
  for (const auto& document : documents) {
    const fs::path path = work / document.name;
    std::ofstream(path, std::ios::binary) << document.pdf;
    // One untimed run of each, then the two in turn; the ratio of the medians is the figure.
    ProgramRun answer = extract(document.name, document.pdf);
    run_program("/usr/bin/pdftotext", {path, "-"}, "");
    const std::optional<Interleaved> times = interleave(
        kRounds, "pdftotext", [&] { return extract(document.name, document.pdf); },
        [&] {
          return run_program("/usr/bin/pdftotext", {path, "-"}, "");
        });
    if (!times) return 1;
    const auto& [ours, peer, ratios, rss_kb, peer_rss_kb] = *times;
    const double ratio = median(ours) / median(peer);
    std::printf(
        "%s, 100 pages (%zu bytes), %zu tables\n  ts-extractor median %.3f s (%.3f-%.3f), "
        "%.1f MiB   pdftotext median %.3f s (%.3f-%.3f), %.1f MiB\n  ours / pdftotext pair by "
        "pair %.2f-%.2f\n",
        document.name, document.pdf.size(), answer.json()["tables"].size(), median(ours),
        lowest(ours), highest(ours), rss_kb / 1024.0, median(peer), lowest(peer), highest(peer),
        peer_rss_kb / 1024.0, lowest(ratios), highest(ratios));
    all_ok &= verdict("time vs pdftotext (<= 1.1)", ratio, ratio <= 1.1);
    all_ok &= verdict("peak memory / 256 MiB (< 1)", rss_kb / 1024.0 / 256, rss_kb < 256 * 1024);
  }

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
  std::printf(all_ok ? "all targets met\n" : "some targets missed\n");
  return all_ok ? 0 : 1;
}
