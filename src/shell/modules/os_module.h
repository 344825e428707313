// Operating-system facts for the page: platform, OS type and family, version, architecture, locale
// and executable suffix. They are fixed for the process, so the page gets them as synchronous
// values in its bridge global; the "os.…" commands answer the same values.
#pragma once

#include "shell/shell.h"

namespace ts::shell {

class OsModule : public Module {
 public:
  OsModule();
  std::string name() const override { return "os"; }
  bool handle(std::string_view command, IpcRequest& request) override;
  nlohmann::json bridge_properties() const override { return {{"os", facts_}}; }

  // "it_IT.UTF-8" -> "it-IT"; null for C/POSIX or nothing set (exposed for tests).
  static nlohmann::json bcp47_locale(const char* posix_locale);

 private:
  nlohmann::json facts_;
};

}  // namespace ts::shell
