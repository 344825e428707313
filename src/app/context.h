// build_context: the application configuration the shell runs with, from the configuration files
// and page compiled into the program (config/app.json, config/permissions.json, the page build).
#pragma once

#include "app/embedded.h"
#include "base/result.h"
#include "shell/context.h"

namespace ts::app {

Result<shell::Context> build_context(const EmbeddedBundle& bundle);

}  // namespace ts::app
