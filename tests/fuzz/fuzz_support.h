// Shared pieces of the fuzz targets: splitting one input into the parts of a document, and
// wrapping parts into a ZIP package (stored members, right CRCs), so that mutations reach the
// readers behind the archive instead of dying at its checksums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/zip_writer.h"

namespace ts::fuzz {

// The parts of an input are separated by this line.
inline constexpr std::string_view kPartSeparator = "\n#--part--#\n";

// The first `count` parts of `data` (missing ones are empty; the last takes the rest).
inline std::vector<std::string> split_parts(std::string_view data, std::size_t count) {
  std::vector<std::string> parts;
  while (parts.size() + 1 < count) {
    const std::size_t at = data.find(kPartSeparator);
    if (at == std::string_view::npos) break;
    parts.emplace_back(data.substr(0, at));
    data.remove_prefix(at + kPartSeparator.size());
  }
  parts.emplace_back(data);
  parts.resize(count);
  return parts;
}

// A ZIP archive of stored members.
inline std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& members) {
  std::vector<ts::testing::ZipMemberSpec> specs;
  for (const auto& [name, data] : members)
    specs.push_back({.name = name, .data = data, .method = 0});
  return ts::testing::make_zip(specs);
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace ts::fuzz
