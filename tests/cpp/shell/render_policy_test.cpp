/*
 * Tests the choice between GPU and CPU rendering. gpu_unavailable picks the CPU when the given DRI
 * directory is missing or has no entry whose name begins with renderD, or when the software flag
 * passed in is "1" or "true"; "0" and "false" leave the choice to the render node.
 * set_cpu_rendering_environment fills in GDK_GL and WEBKIT_DISABLE_DMABUF_RENDERER, keeping a
 * value the user already set for the latter.
 */
#include "shell/render_policy.h"

#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using ts::shell::gpu_unavailable;
using ts::shell::has_render_node;

namespace {

// Makes a one-byte file; only the entry's name matters to the checks.
void touch(const fs::path& path) {
  std::ofstream(path).put('\0');
}

TEST(RenderPolicy, RenderNodeDecidesUnlessSoftwareGlIsForced) {
  struct Case {
    const char* what;
    std::vector<const char*> entries;  // files in the DRI directory; empty list: no directory
    bool dir_exists;
    const char* software_env;
    bool expect_cpu;
  } cases[] = {
      {"no DRI directory", {}, false, "", true},
      {"card only, no render node", {"card0", "by-path"}, true, "", true},
      {"render node", {"card0", "renderD128"}, true, "", false},
      {"second render node only", {"renderD129"}, true, "", false},
      {"render node, software forced", {"renderD128"}, true, "1", true},
      {"render node, software forced with true", {"renderD128"}, true, "true", true},
      {"render node, forcing switched off", {"renderD128"}, true, "0", false},
      {"render node, forcing switched off with false", {"renderD128"}, true, "false", false},
  };
  // Each case gets a fresh scratch directory, so entries never carry over; when dir_exists is
  // false the DRI path is never created.
  for (const auto& c : cases) {
    ts::testing::ScratchDir dir("ts-render-policy");
    fs::path dri = dir / "dri";
    if (c.dir_exists) {
      fs::create_directories(dri);
      for (const char* e : c.entries) touch(dri / e);
    }
    EXPECT_EQ(gpu_unavailable(dri, c.software_env), c.expect_cpu) << c.what;
  }
}

TEST(RenderPolicy, RenderNodeNameMustStartTheEntry) {
  ts::testing::ScratchDir dir("ts-render-policy");
  // The name must begin with renderD; a name that merely contains it does not count.
  touch(dir / "not-renderD128");
  EXPECT_FALSE(has_render_node(dir.path()));
  touch(dir / "renderD128");
  EXPECT_TRUE(has_render_node(dir.path()));
}

TEST(RenderPolicy, CpuEnvironmentKeepsWhatTheUserSet) {
  const char* names[] = {"GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER"};
  // The current values are saved and put back at the end, because the test changes the process
  // environment that other tests share.
  std::vector<std::optional<std::string>> saved;
  for (const char* n : names) {
    const char* v = std::getenv(n);
    saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
  }
  ::unsetenv("GDK_GL");
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "0", 1);
  // With GDK_GL unset it becomes "disable", while the user's "0" for the other variable is left
  // alone.
  ts::shell::set_cpu_rendering_environment();
  EXPECT_STREQ(std::getenv("GDK_GL"), "disable");
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");
  ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  // Once the variable is unset, the function fills it in with "1".
  ts::shell::set_cpu_rendering_environment();
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
  for (size_t i = 0; i < saved.size(); ++i) {
    if (saved[i])
      ::setenv(names[i], saved[i]->c_str(), 1);
    else
      ::unsetenv(names[i]);
  }
}

}  // namespace
