// Shared helpers of the Knowledge tests: a scratch directory per test, small file writers, and DOCX
// documents generated from a body of WordprocessingML.
#pragma once

#include "support/scratch_dir.h"
#include "support/zip_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace ts::testing {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string document_xml(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
         "<w:body>" +
         body + "</w:body></w:document>";
}

// A paragraph holding one run of text.
inline std::string para(const std::string& text) {
  return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

inline std::string make_docx_from_xml(const std::string& xml) {
  return make_zip({{"[Content_Types].xml", "<Types/>", 8}, {"word/document.xml", xml, 8}});
}

inline std::string make_docx(const std::string& body) {
  return make_docx_from_xml(document_xml(body));
}

}  // namespace ts::testing
