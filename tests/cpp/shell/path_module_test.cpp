/*
 * Checks PathModule::join on a table of part lists: a later absolute part replaces what came
 * before, empty parts and a leading "./" drop out, ".." and glob characters stay as written, and
 * no parts give ".".
 */
#include "shell/modules/path_module.h"

#include <gtest/gtest.h>

namespace ts::shell {
namespace {

TEST(PathJoin, Cases) {
  struct Case {
    std::vector<std::string> parts;
    const char* out;
  } cases[] = {
      {{"/a", "b"}, "/a/b"},
      {{"/a/", "b"}, "/a/b"},
      {{"/a", "b/", "./c"}, "/a/b/c"},
      {{"/a", "/b"}, "/b"},
      {{"/a", ""}, "/a"},
      {{"a", "b"}, "a/b"},
      {{"/"}, "/"},
      {{}, "."},
      {{"/a", "..", "b"}, "/a/../b"},
      {{"/a", "n*me [1].txt"}, "/a/n*me [1].txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(PathModule::join(c.parts), c.out);
}

}  // namespace
}  // namespace ts::shell
