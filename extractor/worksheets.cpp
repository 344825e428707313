/*
 * Walks the workbook's sheets in order, reading each part and passing its bytes to the format's
 * callback, which fills a SheetCollector. All sheets share one CellBudget, so the cap on cells
 * counts the whole document.
 */
#include "extractor/worksheets.h"

namespace ts::extractor {

void read_worksheets(Package& package, const std::vector<WorksheetPart>& sheets,
                     const Budget& budget, const std::string& method, Extraction& out,
                     const ReadWorksheet& read) {
  CellBudget cells;
  int position = 0;
  for (const WorksheetPart& ref : sheets) {
    ++position;
    if (cells.spent()) break;
    if (budget.expired()) {
      out.issues.push_back(
          warning("time_budget", "Tempo di estrazione esaurito: fogli successivi non indicizzati"));
      break;
    }
    std::optional<std::string> part = read_sheet_part(package, ref.part, ref.name, out);
    if (out.refusal) return;
    if (!part) continue;
    SheetCollector sheet(cells);
    // A failed read still adds the cells collected before the failure.
    if (Status status = read(*part, sheet); !status)
      out.issues.push_back(
          warning("sheet_unreadable", "Foglio " + ref.name + ": " + status.error()));
    add_sheet_table(out, sheet, position, method, ref.name);
  }
}

}  // namespace ts::extractor
