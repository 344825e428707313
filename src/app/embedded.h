// The page and the resources compiled into the program by scripts/build-web.mjs (a CMake step).
#pragma once

#include "shell/context.h"

#include <span>
#include <string_view>

namespace ts::app {

struct EmbeddedResource {
  std::string_view name;  // "config/app.json", "config/permissions.json", "icons/128x128.png",
                          // "shell/bridge.js"
  std::string_view data;
};

struct EmbeddedBundle {
  std::span<const shell::Asset> assets;
  std::span<const std::string_view> script_hashes;  // "'sha256-…'" of each embedded script
  std::span<const EmbeddedResource> resources;
};

EmbeddedBundle embedded_bundle();

}  // namespace ts::app
