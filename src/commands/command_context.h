// What every command body can reach: the shell's services, the shared runtime, the one
// ManagedRuntime of the process and the settings of the local-model commands. Built once by the
// application and handed to dispatch_command.
#pragma once

#include "base/host.h"
#include "models/managed_runtime.h"
#include "models/model_settings.h"
#include "platform/runtime.h"

#include <filesystem>

namespace ts {

// Extractor processes that extract documents at once. A folder walk asks for several files at a
// time and a large spreadsheet's extraction alone takes a good share of the memory, so further
// extractions wait for a free slot; answers from sidecars never do.
inline constexpr std::size_t kConcurrentExtractions = 2;

struct CommandContext {
  Host& host;
  Runtime& runtime;
  models::ManagedRuntime& managed_runtime;
  models::ModelSettings model_settings{};
  AsyncSlots extraction_runs{kConcurrentExtractions};
};

// The shell's file-system grants, as the argument checks of the subsystems ask for them.
inline GrantCheck grants_of(CommandContext& ctx) {
  return
      [&host = ctx.host](const std::string& path) { return host.is_path_allowed_by_grants(path); };
}

// The knowledge cache root, "knowledge-cache" in the local data directory, which must be known and
// absolute; else `context` followed by the reason. The commands of the Knowledge store and of the
// structured extraction all reach their files through it.
Result<std::filesystem::path> knowledge_cache_root(const Host& host, const char* context);

}  // namespace ts
