/*
 * Tests a module that keeps a GrantList in a .persisted-scope file inside a folder it creates
 * itself. Grants saved by one instance come back in the next. A file that cannot be decoded
 * restores nothing and is rewritten with an empty allow list and one forbidden pattern. Bad
 * entries are dropped one at a time while good ones are kept. The file is written to a temporary
 * and renamed into place, and each test works under its own scratch folder.
 */
#include "shell/persisted_scope.h"

#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace ts::shell {
namespace {

namespace fs = std::filesystem;

class PersistedScopeTest : public ::testing::Test {
 protected:
  // Reads the whole file as text, for comparing with what the module wrote.
  std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Not made yet: the module makes the folder it keeps its file in.
  testing::ScratchDir scratch_{"ts-persisted-scope"};
  fs::path dir_ = scratch_ / "scope";
};

TEST_F(PersistedScopeTest, GrantsSurviveARestartAndTheFileIsForbidden) {
  {
    PersistedScopeModule persist(dir_);
    GrantList grants;
    persist.restore(grants);
    // The pattern contains glob characters, yet the checks below show it is matched literally as a
    // path prefix: /docs/x/a.txt is not allowed.
    grants.allow({"/docs/[draft]*", GrantKind::Recursive});
    grants.allow({"/flat", GrantKind::Flat});
    ASSERT_TRUE(persist.save(grants).ok());
  }
  PersistedScopeModule persist(dir_);
  GrantList grants;
  persist.restore(grants);
  EXPECT_TRUE(grants.allows("/docs/[draft]*/a/b.txt"));
  EXPECT_FALSE(grants.allows("/docs/x/a.txt"));
  EXPECT_TRUE(grants.allows("/flat/a.txt"));
  // A Flat grant covers direct children only, so one level deeper is refused.
  EXPECT_FALSE(grants.allows("/flat/sub/a.txt"));
  // The module forbids its own file, so no grant can reach it.
  EXPECT_TRUE(grants.forbids((dir_ / ".persisted-scope").string()));
  // Nothing but the file itself is left in the directory: the temporary was renamed into place.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{".persisted-scope"});
}

TEST_F(PersistedScopeTest, AnUndecodableFileCountsAsEmptyAndIsOverwritten) {
  fs::create_directories(dir_);
  // Each content is wrong in a different way: not JSON, a member of the wrong type, the wrong
  // top-level type, and an empty file; each one restores no grants.
  for (const char* content : {"not json", "{\"allowed_paths\": 5}", "[]", ""}) {
    std::ofstream(dir_ / ".persisted-scope") << content;
    PersistedScopeModule persist(dir_);
    GrantList grants;
    persist.restore(grants);
    EXPECT_TRUE(grants.allowed().empty()) << content;
    auto doc = nlohmann::json::parse(read(dir_ / ".persisted-scope"));
    EXPECT_TRUE(doc["allowed_paths"].empty()) << content;
    EXPECT_EQ(doc["forbidden_patterns"].size(), 1u) << content;
  }
}

TEST_F(PersistedScopeTest, BadPatternsAreSkippedGoodOnesKept) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / ".persisted-scope")
      << R"({"allowed_paths": ["/ok/**", "relative/**", 7, "/a/../b/**"], "forbidden_patterns": []})";
  PersistedScopeModule persist(dir_);
  GrantList grants;
  persist.restore(grants);
  ASSERT_EQ(grants.allowed().size(), 1u);
  EXPECT_EQ(grants.allowed()[0], (Grant{"/ok", GrantKind::Recursive}));
}

TEST_F(PersistedScopeTest, ReplaceFileAtomicallyCreatesTheDirectoryAndReplaces) {
  auto file = dir_ / "sub" / "f";
  ASSERT_TRUE(replace_file_atomically(file, "one").ok());
  ASSERT_TRUE(replace_file_atomically(file, "two").ok());
  EXPECT_EQ(read(file), "two");
  // The folder the function creates gets owner-only access, mode 0700.
  EXPECT_EQ(fs::status(dir_ / "sub").permissions() & fs::perms::all, fs::perms::owner_all);
  // A directory in the way of the rename fails and leaves no temporary behind.
  fs::create_directories(dir_ / "sub" / "blocked");
  std::ofstream(dir_ / "sub" / "blocked" / "x") << "x";
  EXPECT_FALSE(replace_file_atomically(dir_ / "sub" / "blocked", "three").ok());
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_ / "sub")) ++entries;
  // Two entries, f and blocked, show that the failed attempt left no temporary file behind.
  EXPECT_EQ(entries, 2u);
}

}  // namespace
}  // namespace ts::shell
