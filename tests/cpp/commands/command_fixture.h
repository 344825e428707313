// What a test needs to drive dispatch_command: a context over a fake host that grants no folder and
// keeps its data directories in a fresh temporary folder, a small runtime, and a URL opener that
// records the addresses instead of starting a browser.
#pragma once

#include "commands/command_context.h"
#include "fake_host.h"
#include "platform/open_url.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ts::test {

class CommandFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    host.data_dir = scratch_ / "data";
    host.exe_dir = scratch_ / "bin";
    host.res_dir = scratch_ / "share";
    host.allow = [](const std::string&) { return false; };
    previous_opener_ = platform::replace_url_opener([this](const std::string& url) -> Status {
      opened.push_back(url);
      return open_result;
    });
  }
  void TearDown() override {
    platform::replace_url_opener(std::move(previous_opener_));
    runtime.shutdown();
  }

  // First, so that it is removed after the runtime that may still write into it has stopped.
  testing::ScratchDir scratch_{"ts-commands"};
  testing::FakeHost host;
  Runtime runtime{2, 2};
  models::ManagedRuntime managed;
  CommandContext ctx{host, runtime, managed};
  std::vector<std::string> opened;  // what the opener was handed
  Status open_result;               // what the opener answers

 private:
  platform::UrlOpener previous_opener_;
};

}  // namespace ts::test
