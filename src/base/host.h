// Host: what a command body needs of the desktop shell, passed in as an interface so that no
// subsystem includes shell headers and every body can be tested without a window.
// Implemented by the shell (shell/app_host) and by test doubles (tests/support/fake_host.h).
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace ts {

// True when the folders the user granted allow `path`: what the argument checks of the commands
// ask of the host (a small function, so the checks are testable without a window).
using GrantCheck = std::function<bool(const std::string& path)>;

class Host {
 public:
  virtual ~Host() = default;

  // True when the file-system module's run-time grants (the folders the user picked) allow `path`
  // and no forbidden pattern covers it. The build-time scope is not consulted.
  virtual bool is_path_allowed_by_grants(const std::string& path) const = 0;

  // Emits an application-wide event to the page; `json_payload` is one serialised JSON value.
  // Safe to call from any thread.
  virtual void emit_event(const std::string& event, const std::string& json_payload) = 0;

  // $XDG_DATA_HOME/app.tessary.local (created on demand by the caller, never here).
  virtual std::filesystem::path local_data_dir() const = 0;
  // Directory of the running executable: llama-server lives beside it.
  virtual std::filesystem::path executable_dir() const = 0;
  // The resource directory: holds extractor/ts-extractor and ocr/.
  virtual std::filesystem::path resource_dir() const = 0;
};

}  // namespace ts
