// The extractor runner: finds the document extractor in the resource directory and runs it once per
// request, the document on its standard input, bounded in time and in output, and hands back its
// standard output. The extraction and PDF preview commands are its only callers.
//
// Command line: --filename <name> [--render-pdf-page --page <n>]; environment: ours plus
// TESSARY_OCR_ROOT. The process never outlives its run: a time-out, an oversized output or an
// abandoned request kills it, and it is always reaped.
#pragma once

#include "base/host.h"
#include "base/result.h"

#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace ts::structured {

inline constexpr const char* kNoExtractorMessage =
    "Motore PDF/Excel non incluso in questa build: documento non indicizzato";

// Where the runner looks for its program, below the resource directory.
std::filesystem::path extractor_program_path(const std::filesystem::path& resource_dir);
std::filesystem::path ocr_root_path(const std::filesystem::path& resource_dir);

// The program path, when it names a regular file (links followed).
Result<std::filesystem::path> locate_extractor(const Host& host);

struct ExtractorRun {
  std::string document;    // moved into the input writer
  bool render = false;     // false: extraction run; true: page-render run
  std::uint32_t page = 0;  // read only for a page-render run
  std::filesystem::path program;
  std::string file_name;
  std::filesystem::path ocr_root;
};

struct RunnerLimits {
  std::chrono::milliseconds timeout{std::chrono::seconds(120)};
  std::size_t stdout_limit = 25'165'824;  // one byte more is refused
  std::size_t stderr_kept = 4096;         // the rest is read and dropped
};

// The command line after the program path.
std::vector<std::string> extractor_arguments(const ExtractorRun& run);

// "120 secondi", "0,3 secondi": the limit as a time-out message names it.
std::string time_limit_text(std::chrono::milliseconds limit);

// Runs the extractor once; the standard output or one message.
asio::awaitable<Result<std::string>> run_extractor(ExtractorRun run, RunnerLimits limits = {});

}  // namespace ts::structured
