// Reading what LibreOffice's CSV conversion writes, to compare the extractor's cells with it.
#pragma once

#include <string>
#include <vector>

namespace ts::extractor::testing {

// CSV as LibreOffice writes it (comma, double quotes, LF or CRLF), one vector of cells per line.
std::vector<std::vector<std::string>> parse_peer_csv(const std::string& text);

// The same cell value: equal texts, or numbers equal to 12 significant digits.
bool same_cell_value(const std::string& ours, const std::string& peer);

}  // namespace ts::extractor::testing
