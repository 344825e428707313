/*
 * Renders the policy into its header value and answers permission lookups by exact command name.
 */
#include "shell/context.h"

#include <algorithm>

namespace ts::shell {

std::string Csp::render(std::span<const std::string> extra_script_sources) const {
  std::string out;
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    if (!sources.empty()) out += ' ' + sources;
    // Extra sources are added only to a script-src directive; without one they are dropped.
    if (name == "script-src") {
      for (const auto& extra : extra_script_sources) out += ' ' + extra;
    }
  }
  return out;
}

bool PermissionTable::allows(std::string_view command) const {
  return std::find(allowed.begin(), allowed.end(), command) != allowed.end();
}

}  // namespace ts::shell
