#include "app/context.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ts::app {
namespace {

std::string source_file(const std::string& rel) {
  std::ifstream in(std::string(std::getenv("TESSARY_SOURCE_DIR")) + "/" + rel, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Bundle {
  std::string app = source_file("config/app.json");
  std::string permissions = source_file("config/permissions.json");
  std::vector<EmbeddedResource> resources{{"config/app.json", app},
                                          {"config/permissions.json", permissions}};
  std::vector<std::string_view> hashes{"'sha256-x'"};
  EmbeddedBundle get() { return {{}, hashes, resources}; }
};

TEST(BuildContext, TheShippedConfiguration) {
  Bundle b;
  auto ctx = build_context(b.get());
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  EXPECT_EQ(ctx->identity.identifier, "app.tessary.local");
  EXPECT_EQ(ctx->identity.version, "0.9.9-beta.5");
  EXPECT_EQ(ctx->window.label, "main");
  EXPECT_EQ(ctx->window.title, "Tessary — Beta 0.9.9.5");
  EXPECT_EQ(ctx->window.width, 1440);
  EXPECT_EQ(ctx->window.height, 900);
  EXPECT_EQ(ctx->window.min_width, 900);
  EXPECT_EQ(ctx->window.min_height, 640);
  EXPECT_EQ(ctx->csp.render(ctx->script_hashes),
            "default-src 'self'; script-src 'self' 'sha256-x'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob:; font-src 'self' data:; "
            "connect-src 'self' ipc: http://ipc.localhost");
  // The page reads; it never writes, runs programs or opens URLs by itself.
  for (const char* allowed :
       {"plugin:fs|read_dir", "plugin:fs|read_text_file", "plugin:dialog|open", "plugin:http|fetch",
        "plugin:os|platform", "plugin:path|join", "plugin:storage|stored_digest"}) {
    EXPECT_TRUE(ctx->permissions.allows(allowed)) << allowed;
  }
  for (const char* refused :
       {"plugin:fs|write_file", "plugin:fs|remove", "plugin:fs|rename", "plugin:opener|open_url",
        "plugin:shell|spawn", "plugin:os|hostname", "plugin:fs|copy_file", "plugin:fs|stat"}) {
    EXPECT_FALSE(ctx->permissions.allows(refused)) << refused;
  }
  ASSERT_EQ(ctx->http_allow.size(), 2u);
  EXPECT_EQ(ctx->http_allow[0].scheme, "http");
  EXPECT_EQ(ctx->http_allow[0].host, "127.0.0.1");
  EXPECT_EQ(ctx->http_allow[1].host, "localhost");
}

TEST(BuildContext, FailsOnAMissingOrBrokenConfiguration) {
  Bundle b;
  b.resources.pop_back();
  EXPECT_FALSE(build_context(b.get()).ok());
  Bundle broken;
  broken.app = "{\"productName\": 1}";
  broken.resources[0].data = broken.app;
  EXPECT_FALSE(build_context(broken.get()).ok());
}

}  // namespace
}  // namespace ts::app
