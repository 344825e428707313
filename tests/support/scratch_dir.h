// ScratchDir: a folder of the test's own under the temporary directory, removed with everything in
// it when dropped. Its name is made unique by mkdtemp, never from the process id: a run that
// crashed leaves its folders behind, and a later process with the same id must not find one of them
// and start from its contents. The path is canonical, so that it compares equal to the paths the
// code under test resolves.
//
//   ts::testing::ScratchDir scratch("ts-storage");
//   write(scratch / "a.txt");        // scratch.path() is the folder itself
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ts::testing {

class ScratchDir {
 public:
  explicit ScratchDir(std::string_view prefix = "ts-test") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot make a scratch folder " + pattern + ": " +
                               std::strerror(errno));
    path_ = std::filesystem::canonical(pattern);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rest) const { return path_ / rest; }

 private:
  std::filesystem::path path_;
};

}  // namespace ts::testing
