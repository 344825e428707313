// Path tests on paths as text, shared by the structured commands, sidecars and the registry.
// Nothing here touches the disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ts::structured {

// The final component of a path ("/a/b.pdf" -> "b.pdf"); nothing for a path that ends in a
// separator, "." or "..", or that has no component at all.
std::optional<std::string> final_component(std::string_view path);

// The text after the last dot of the final component; nothing when there is no dot, when the only
// dot is the first character (".pdf"), or when the extension is not valid UTF-8.
std::optional<std::string> path_extension(std::string_view path);

// PDF, CSV, TSV, spreadsheets and DOCX (whose tables the page wants), in any ASCII case.
bool is_extractable_extension(std::string_view path);
bool is_pdf_extension(std::string_view extension);

// The components of an absolute path; empty separators are skipped.
std::vector<std::string_view> path_components(std::string_view path);

// Absolute, and no "." or ".." component.
bool is_absolute_plain(std::string_view path);

// `path` is absolute and plain, differs from `folder` and has the folder's components as a prefix.
bool is_strictly_inside_folder(std::string_view folder, std::string_view path);

// Two paths name the same place component by component ("/a//b/" equals "/a/b").
bool same_components(std::string_view a, std::string_view b);

// The first `count` Unicode scalar values of valid UTF-8 text.
std::string first_chars(std::string_view utf8, std::size_t count);

std::string ascii_lower(std::string_view text);

}  // namespace ts::structured
