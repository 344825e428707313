// Shared test fixture of the structured tests: a temporary tree holding a data directory, a
// resource directory for stand-in extractors and a Knowledge folder bound to a source, granted to
// the page.
#pragma once

#include "base/json.h"
#include "base/sha256.h"
#include "fake_host.h"
#include "structured/json_value.h"
#include "structured/sidecar.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace ts::structured::testing {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Stores an accepted answer as its sidecar, as the extraction command does.
inline Status write_structured_index(const fs::path& side_path, const Value& value,
                                     std::string_view file_name, std::string_view sha256) {
  return write_structured_text(side_path, compact_json(value), file_name, sha256);
}

// A shell script made executable.
inline void write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// Writes the binding file of the knowledge store: the source bound to `folder` (canonical).
inline void bind_folder(const fs::path& cache_dir, const std::string& source_id,
                        const fs::path& folder) {
  OrderedJson binding;
  binding["schemaVersion"] = 1;
  binding["sourceId"] = source_id;
  binding["folderPath"] = fs::canonical(folder).string();
  write_file(cache_dir / "registry-v1" / "source-folders-v1" / (sha256_hex(source_id) + ".json"),
             *json_pretty(binding));
}

// A temporary tree with data/, share/ (resources) and a bound Knowledge folder k/.
class StructuredTree : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::canonical(tree.path()) / "k";
    fs::create_directories(folder);
    host.data_dir = tree.path() / "data";
    host.res_dir = tree.path() / "share";
    grant(folder);
    cache_dir = host.data_dir / "knowledge-cache";
    bind_folder(cache_dir, source, folder);
  }

  // The page's grants: `granted` and everything below it.
  void grant(const fs::path& granted) {
    host.allow = [g = granted.string()](const std::string& path) {
      return path == g || path.starts_with(g + "/");
    };
  }
  fs::path extractor_path() const { return host.res_dir / "extractor" / "ts-extractor"; }
  void install_extractor(const std::string& body) { write_script(extractor_path(), body); }

  ::ts::testing::ScratchDir tree{"ts-structured"};
  ts::testing::FakeHost host;
  fs::path folder, cache_dir;
  std::string source = "fonte";
};

// A stand-in extractor that answers an accepted result for whatever it reads, counting its runs
// in runs.log beside it. Its one text carries `label`.
inline std::string answering_extractor(const std::string& label = "ciao") {
  return "d=$(dirname \"$0\"); echo run >> \"$d/runs.log\"\n"
         "sha=$(sha256sum | cut -c1-64)\n"
         "printf '{\"texts\":[{\"text\":\"" +
         label +
         "\"}],\"status\":\"ok\",\"filename\":\"%s\",\"sha256\":\"%s\",\"tables\":[]}' \"$2\" "
         "\"$sha\"\n";
}

}  // namespace ts::structured::testing
