// Hostile documents through ts-extractor: each class of small input that asks for gigabytes or
// minutes must end in a clean refusal, or a partial answer that says what it left out (a heavy
// document of real content, such as pages crowded with table cells, is read whole), within
// 5 seconds and 512 MiB of peak memory.
//   build/bench/extractor_hostile_bench [class-name-part ...]
// Needs TESSARY_BUILD_DIR (or runs from the source root).
#include <cstdio>
#include <string>

#include "hostile_writer.h"
#include "program.h"

using namespace ts::extractor::testing;

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  constexpr double kSeconds = 5;
  constexpr long kMemoryKb = 512 * 1024;
  bool all_ok = true;
  std::printf("%-16s %10s %8s %9s  %-6s %s\n", "document", "bytes", "seconds", "peak MB", "status",
              "first issue");
  for (const HostileClass& hostile : hostile_classes()) {
    bool wanted = argc < 2;
    for (int i = 1; i < argc; ++i) wanted |= hostile.name.find(argv[i]) != std::string::npos;
    if (!wanted) continue;
    const HostileDocument doc = hostile.make();
    const ProgramRun run = extract(doc.name, doc.bytes);
    std::string status = "exit " + std::to_string(run.exit_code), issue = run.err.substr(0, 80);
    bool answered = false;
    if (run.exit_code == 0) {
      const nlohmann::json answer = run.json();
      status = answer["status"].get<std::string>();
      if (!answer["issues"].empty())
        issue = answer["issues"][0]["message"].get<std::string>().substr(0, 90);
      // A refusal, or a partial answer that says what it left out; real content read whole.
      answered = hostile.whole ? status == "ok" && answer["issues"].empty()
                               : status != "ok" || !answer["issues"].empty();
    }
    const bool ok = answered && run.seconds <= kSeconds && run.max_rss_kb <= kMemoryKb;
    all_ok &= ok;
    std::printf("%-16s %10zu %8.2f %9.1f  %-6s %s%s\n", doc.name.c_str(), doc.bytes.size(),
                run.seconds, run.max_rss_kb / 1024.0, status.c_str(), issue.c_str(),
                ok ? "" : "   MISSED");
  }
  std::printf(all_ok ? "all within 5 s and 512 MiB\n" : "some targets missed\n");
  return all_ok ? 0 : 1;
}
