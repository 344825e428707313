// The process and URL-opening module. The permission table grants the page none of its commands,
// so its only effect is the link-click script: a click on an <a target="_blank"> with an http(s),
// mailto or tel address, which the page's own handlers left alone, is cancelled and turned into a
// request to open the URL, which the shell refuses. Web links open only through the application's
// own open_external_link command.
#pragma once

#include "shell/shell.h"

namespace ts::shell {

class OpenerModule : public Module {
 public:
  std::string name() const override { return "opener"; }
  bool handle(std::string_view, IpcRequest&) override { return false; }
  std::string user_script() const override;
};

}  // namespace ts::shell
