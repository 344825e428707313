// The application's resource directory (extractor/ts-extractor and ocr/), found from the directory
// of the running executable. The shell's Host answers resource_dir() with this.
//
//   build tree      build/out/bin/tessary    ->  build/out/share
//   installed tree  <prefix>/bin/tessary     ->  <prefix>/share/tessary
//
// The installed form is chosen when <prefix>/share/tessary is a directory.
#pragma once

#include <filesystem>

namespace ts::structured {

std::filesystem::path resource_dir_for_executable(const std::filesystem::path& executable_dir);

}  // namespace ts::structured
