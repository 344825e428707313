// The per-user directories of the application, named by its identifier "app.tessary.local":
// local data ($XDG_DATA_HOME, default ~/.local/share) for models, caches and the web view's
// profile, roaming data ($XDG_CONFIG_HOME, default ~/.config) for the persisted folder grants, and
// the cache directory ($XDG_CACHE_HOME, default ~/.cache). Nothing here creates a directory.
#pragma once

#include <filesystem>

namespace ts::platform {

inline constexpr const char* kAppIdentifier = "app.tessary.local";

std::filesystem::path local_data_dir();
std::filesystem::path roaming_data_dir();
std::filesystem::path cache_dir();

// Leaves a directory of ours readable by its owner alone (mode 0700), as far as the system lets.
void keep_private(const std::filesystem::path& dir);

}  // namespace ts::platform
