// The page's file and folder picker ("dialog.open"), a GtkFileChooserNative. A chosen
// folder is granted to the fs module (with everything below it when "recursive" is true, its direct
// entries otherwise; a chosen file as that file) before the answer, so the page can read it at once
// and, through the persisted scope, after a restart. Cancel answers null.
#pragma once

#include "shell/shell.h"

namespace ts::shell {

class FsModule;

class DialogModule : public Module {
 public:
  std::string name() const override { return "dialog"; }
  Status init(App& app) override;
  bool handle(std::string_view command, IpcRequest& request) override;

 private:
  void answer(const nlohmann::json& options, const std::vector<std::string>& chosen, Reply reply);
  App* app_ = nullptr;
};

}  // namespace ts::shell
