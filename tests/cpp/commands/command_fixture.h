// What a test needs to drive dispatch_command: a context over a fake host that grants no folder and
// keeps its data directories in a fresh temporary folder, a small runtime, and a URL opener that
// records the addresses instead of starting a browser.
#pragma once

#include "commands/command_context.h"
#include "fake_host.h"
#include "platform/open_url.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace ts::test {

class CommandFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "ts-commands-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    host.data_dir = root_ / "data";
    host.exe_dir = root_ / "bin";
    host.res_dir = root_ / "share";
    host.allow = [](const std::string&) { return false; };
    previous_opener_ = platform::replace_url_opener([this](const std::string& url) -> Status {
      opened.push_back(url);
      return open_result;
    });
  }
  void TearDown() override {
    platform::replace_url_opener(std::move(previous_opener_));
    runtime.shutdown();
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }

  testing::FakeHost host;
  Runtime runtime{2, 2};
  models::ManagedRuntime managed;
  CommandContext ctx{host, runtime, managed};
  std::vector<std::string> opened;  // what the opener was handed
  Status open_result;               // what the opener answers

 private:
  std::filesystem::path root_;
  platform::UrlOpener previous_opener_;
};

}  // namespace ts::test
