/*
 * Splits CSV text into rows of cells with a single quoted flag, and compares cells allowing for
 * different number formatting.
 */
#include "peer_csv.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ts::extractor::testing {

std::vector<std::vector<std::string>> parse_peer_csv(const std::string& text) {
  // Begins with one open row; each newline outside quotes closes the cell and opens the next row.
  std::vector<std::vector<std::string>> rows(1);
  std::string cell;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell.push_back('"');
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell.push_back(c);
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(cell);
      cell.clear();
    } else if (c == '\n') {
      rows.back().push_back(cell);
      cell.clear();
      rows.emplace_back();
    } else if (c != '\r') {
      cell.push_back(c);
    }
  }
  // Empty text gives no rows, and a final newline leaves no trailing empty row.
  if (!rows.back().empty() || !cell.empty())
    rows.back().push_back(cell);
  else
    rows.pop_back();
  return rows;
}

bool same_cell_value(const std::string& ours, const std::string& peer) {
  if (ours == peer) return true;
  char* end_ours = nullptr;
  char* end_peer = nullptr;
  // Both texts must parse fully as numbers; the tolerance is relative, with 1e-12 at least, so 0.1
  // matches 0.10000000000001.
  const double x = std::strtod(ours.c_str(), &end_ours), y = std::strtod(peer.c_str(), &end_peer);
  return !ours.empty() && !peer.empty() && *end_ours == 0 && *end_peer == 0 &&
         std::fabs(x - y) <= 1e-12 * std::max(1.0, std::fabs(x));
}

}  // namespace ts::extractor::testing
