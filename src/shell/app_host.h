// AppHost: the shell's side of ts::Host, what command bodies may use of the shell: the folder
// grants of the fs module, events to the page and the application's directories.
#pragma once

#include "base/host.h"
#include "shell/modules/fs_module.h"

#include <filesystem>

namespace ts::shell {

class App;

class AppHost : public Host {
 public:
  AppHost(FsModule& fs, AppDirs dirs);
  void attach(App& app) { app_ = &app; }

  bool is_path_allowed_by_grants(const std::string& path) const override;
  void emit_event(const std::string& event, const std::string& json_payload) override;
  std::filesystem::path local_data_dir() const override { return dirs_.local_data; }
  std::filesystem::path executable_dir() const override;
  std::filesystem::path resource_dir() const override;

 private:
  FsModule& fs_;
  AppDirs dirs_;
  App* app_ = nullptr;
};

}  // namespace ts::shell
