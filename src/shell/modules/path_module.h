// Path operations of the shell's core ("path.join", "path.normalize"), done here so
// that the page's paths have exactly the form the fs module checks.
#pragma once

#include "shell/shell.h"

#include <string>
#include <vector>

namespace ts::shell {

class PathModule : public Module {
 public:
  std::string name() const override { return "path"; }
  bool handle(std::string_view command, IpcRequest& request) override;

  // Appends each part in turn (an absolute part starts over), then drops "." components, repeated
  // and trailing separators. ".." is kept as written. Empty result: ".".
  static std::string join(const std::vector<std::string>& parts);
};

}  // namespace ts::shell
