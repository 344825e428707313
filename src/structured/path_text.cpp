/*
 * Text-only helpers for paths and UTF-8. path_components splits on '/', and the name, extension,
 * folder and equality tests all build on it, so repeated or trailing slashes never form a
 * component. Case folding changes only ASCII letters, and nothing here reads the disk.
 */
#include "structured/path_text.h"

#include "base/text.h"

#include <algorithm>
#include <array>

namespace ts::structured {
namespace {

// Length of the UTF-8 sequence starting at `i` in valid text.
std::size_t sequence_length(unsigned char lead) {
  // The lead byte alone decides the length, so the text must be valid. For example, "é" is C3 A9,
  // and 0xC3 falls below 0xE0, giving 2.
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace

std::string first_chars(std::string_view utf8, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t taken = 0; taken < count && i < utf8.size(); ++taken)
    i += sequence_length(static_cast<unsigned char>(utf8[i]));
  // The min guards against a last sequence whose lead byte claims more bytes than remain.
  return std::string(utf8.substr(0, std::min(i, utf8.size())));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    if (i > start) parts.push_back(path.substr(start, i - start));
  }
  return parts;
}

std::optional<std::string> final_component(std::string_view path) {
  // A trailing slash is rejected before splitting, because the split would drop it and return the
  // previous component.
  if (path.empty() || path.back() == '/') return std::nullopt;
  const auto parts = path_components(path);
  if (parts.empty() || parts.back() == "." || parts.back() == "..") return std::nullopt;
  return std::string(parts.back());
}

std::optional<std::string> path_extension(std::string_view path) {
  const auto name = final_component(path);
  if (!name) return std::nullopt;
  const auto dot = name->rfind('.');
  // A dot at position 0 marks a name like ".pdf" with no extension. "a.tar.gz" yields "gz".
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name->substr(dot + 1);
  if (!is_valid_utf8(ext)) return std::nullopt;
  return ext;
}

bool is_extractable_extension(std::string_view path) {
  static constexpr std::array<std::string_view, 9> kTypes = {"pdf",  "csv",  "tsv",  "xls", "ods",
                                                             "xlsx", "xlsm", "xlsb", "docx"};
  const auto ext = path_extension(path);
  if (!ext) return false;
  // Lowercased first so that "Report.XLSX" matches "xlsx".
  const std::string lower = ascii_lower(*ext);
  return std::find(kTypes.begin(), kTypes.end(), lower) != kTypes.end();
}

bool is_pdf_extension(std::string_view extension) {
  return ascii_lower(extension) == "pdf";
}

bool is_absolute_plain(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  for (const auto part : path_components(path))
    if (part == "." || part == "..") return false;
  return true;
}

bool is_strictly_inside_folder(std::string_view folder, std::string_view path) {
  if (!is_absolute_plain(path)) return false;
  const auto f = path_components(folder);
  const auto p = path_components(path);
  // Whole components are compared, so "/ab/c" is not inside "/a". The size test keeps the folder
  // itself out. The folder is split without being checked as absolute or plain.
  return p.size() > f.size() && std::equal(f.begin(), f.end(), p.begin());
}

bool same_components(std::string_view a, std::string_view b) {
  // The leading slash is compared separately because components drop it; otherwise "a/b" would
  // equal "/a/b".
  return (a.starts_with('/') == b.starts_with('/')) && path_components(a) == path_components(b);
}

}  // namespace ts::structured
