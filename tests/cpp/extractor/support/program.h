// Runs the built ts-extractor as the back end does: arguments, TESSARY_OCR_ROOT, the document on
// standard input (optionally dribbled in slowly), both outputs collected while writing.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ts::extractor::testing {

struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
  bool write_failed = false;  // the extractor closed its input before reading it all
  double seconds = 0;
  long max_rss_kb = 0;  // peak resident memory of the process
  nlohmann::json json() const { return nlohmann::json::parse(out); }
};

struct RunOptions {
  std::map<std::string, std::string> env;  // added to the test's own environment
  std::size_t chunk = 0;                   // write in pieces of this size ...
  std::chrono::milliseconds pause{0};      // ... with this pause between them
};

std::filesystem::path extractor_program();
// The build tree's OCR root (share/ocr).
std::filesystem::path ocr_root();

ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::string& input, const RunOptions& options = {});

// Extraction run: --filename NAME, with the build tree's OCR root unless options say otherwise.
ProgramRun extract(const std::string& filename, const std::string& input, RunOptions options = {});
// Page-render run.
ProgramRun render(const std::string& filename, const std::string& input, unsigned page);

std::string read_file(const std::filesystem::path& path);
std::filesystem::path fixture(const std::string& name);

}  // namespace ts::extractor::testing
