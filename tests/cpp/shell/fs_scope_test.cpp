/*
 * Checks the path rules of the fs scope: normalizing absolute paths, deciding by whole components
 * whether a grant covers a path, writing grants as text patterns and reading them back, and
 * FsScope's decision. FsScope joins build-time allowed and forbidden directories with run-time
 * grants, and resolves links before deciding. fake_links provides that resolution, so link cases
 * need no real links on disk.
 */
#include "shell/modules/fs_scope.h"

#include <gtest/gtest.h>

#include <map>

namespace ts::shell {
namespace {

TEST(NormalizeAbsolute, Cases) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"/a/b", "/a/b"},     {"/a//b/", "/a/b"},   {"/a/./b/.", "/a/b"}, {"/", "/"},
      {"//", "/"},          {"/a/../b", nullptr}, {"/a/..", nullptr},   {"a/b", nullptr},
      {"", nullptr},        {"./a", nullptr},     {"/a/..b", "/a/..b"}, {"/a/b..", "/a/b.."},
      {"/a/*/b", "/a/*/b"},
  };
  // Normalizing collapses repeated slashes, drops "." and trailing slashes, and keeps names that
  // only contain dots or glob characters. ".." anywhere is refused rather than resolved, as are
  // relative and empty paths.
  for (const auto& c : cases) {
    auto r = normalize_absolute(c.in);
    if (c.out) {
      ASSERT_TRUE(r.ok()) << c.in;
      EXPECT_EQ(*r, c.out) << c.in;
    } else {
      EXPECT_FALSE(r.ok()) << c.in;
    }
  }
  // The string is built with an explicit length, so the NUL stays inside it and must be refused.
  EXPECT_FALSE(normalize_absolute(std::string("/a\0b", 4)).ok());
}

// Coverage is by whole components, so "/data/docs" does not cover "/data/docsx". Recursive covers
// the directory and everything below it, Flat covers the directory and its direct children, and
// File covers exactly one path.
TEST(GrantCovers, ComponentWise) {
  const Grant rec{"/data/docs", GrantKind::Recursive};
  const Grant flat{"/data/docs", GrantKind::Flat};
  const Grant file{"/data/docs/a.txt", GrantKind::File};
  const Grant root{"/", GrantKind::Recursive};
  struct Case {
    const Grant& g;
    const char* path;
    bool covered;
  } cases[] = {
      {rec, "/data/docs", true},
      {rec, "/data/docs/a", true},
      {rec, "/data/docs/a/b/c", true},
      {rec, "/data/docsx", false},
      {rec, "/data/doc", false},
      {rec, "/data", false},
      {flat, "/data/docs", true},
      {flat, "/data/docs/a", true},
      {flat, "/data/docs/a/b", false},
      {flat, "/data/docsx/a", false},
      {file, "/data/docs/a.txt", true},
      {file, "/data/docs/a.txt/x", false},
      {file, "/data/docs/a.tx", false},
      {root, "/anything/at/all", true},
      {root, "/", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(grant_covers(c.g, c.path), c.covered) << c.g.path << " " << c.path;
  }
}

TEST(GrantPattern, RoundTripsAndKeepsGlobCharactersLiteral) {
  const Grant grants[] = {
      {"/home/u/Docs", GrantKind::Recursive},      {"/home/u/Docs", GrantKind::Flat},
      {"/home/u/a.txt", GrantKind::File},          {"/home/u/*", GrantKind::Flat},
      {"/home/u/**", GrantKind::Recursive},        {"/home/u/x*", GrantKind::File},
      {"/home/u/[a]{b}?\\", GrantKind::Recursive}, {"/", GrantKind::Recursive},
  };
  for (const auto& g : grants) {
    auto text = encode_grant_pattern(g);
    auto back = decode_grant_pattern(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, g) << text;
  }
  EXPECT_EQ(encode_grant_pattern({"/a/b", GrantKind::Recursive}), "/a/b/**");
  EXPECT_EQ(encode_grant_pattern({"/a/b", GrantKind::Flat}), "/a/b/*");
  EXPECT_EQ(encode_grant_pattern({"/a/*", GrantKind::File}), "/a/\\*");
  EXPECT_FALSE(decode_grant_pattern("relative/**").has_value());
  EXPECT_FALSE(decode_grant_pattern("/a/../b/**").has_value());
  EXPECT_FALSE(decode_grant_pattern("/a\\").has_value());
}

// A fake file system of links: resolving maps a path by its longest linked prefix.
Resolver fake_links(std::map<std::string, std::string> links) {
  // std::map visits keys in sorted order and the first matching link wins: "/picked/escape/passwd"
  // maps to "/etc/passwd". A path under no link comes back unchanged, so this resolver never gives
  // nullopt.
  return [links](const std::string& p) -> std::optional<std::string> {
    for (const auto& [from, to] : links) {
      if (p == from) return to;
      if (p.starts_with(from + "/")) return to + p.substr(from.size());
    }
    return p;
  };
}

TEST(FsScope, BuildTimeScopeGrantsAndLinks) {
  // The first list holds build-time allowed directories and the second build-time forbidden ones.
  // The forbidden subtree wins inside the allowed one, its own root included.
  FsScope scope({{"/home/u/.local/share/app", GrantKind::Recursive}},
                {{"/home/u/.local/share/app/EBWebView", GrantKind::Recursive}},
                fake_links({{"/picked/escape", "/etc"}, {"/picked/inner", "/picked/real"}}));
  scope.grants().allow({"/picked", GrantKind::Recursive});
  scope.grants().allow({"/flat", GrantKind::Flat});
  scope.grants().forbid({"/picked/secret.txt", GrantKind::File});

  struct Case {
    const char* path;
    bool allowed;
  } cases[] = {
      {"/home/u/.local/share/app/models/x", true},
      {"/home/u/.local/share/app/EBWebView/Local Storage", false},
      {"/home/u/.local/share/app/EBWebView", false},
      {"/picked/a/b.txt", true},
      {"/picked//a/./b.txt", true},
      {"/picked/a/../../etc/passwd", false},
      {"/picked/escape/passwd", false},  // a link inside the grant leading out of it
      {"/picked/inner/x", true},         // a link that stays inside
      {"/picked/secret.txt", false},
      {"/flat/a.txt", true},
      {"/flat/sub/a.txt", false},
      {"/etc/passwd", false},
      {"relative/x", false},
  };
  // A path is allowed only where its resolved form is allowed, so a link inside a grant that leads
  // out of it is refused. A refusal quotes the path as it was given.
  for (const auto& c : cases) {
    auto r = scope.check(c.path);
    EXPECT_EQ(r.ok(), c.allowed) << c.path;
    if (!r.ok()) {
      EXPECT_EQ(r.error(), std::string("forbidden path: ") + c.path);
    }
  }
  // The run-time grants alone: the application's own directories are not the user's folders.
  EXPECT_TRUE(scope.allowed_by_grants("/picked/a.txt"));
  EXPECT_FALSE(scope.allowed_by_grants("/home/u/.local/share/app/models/x"));
  EXPECT_FALSE(scope.allowed_by_grants("/picked/escape/passwd"));
  // check answers with the resolved path, not the one passed in.
  EXPECT_EQ(*scope.check("/picked/inner/x"), "/picked/real/x");
}

// Allowing the same grant twice notifies once. The same path with another kind is a new grant, and
// forbidding also notifies, which makes 3 changes and 2 allowed entries.
TEST(GrantList, NotifiesEachNewGrantOnce) {
  GrantList list;
  int changes = 0;
  list.on_change([&] { ++changes; });
  list.allow({"/a", GrantKind::Recursive});
  list.allow({"/a", GrantKind::Recursive});
  list.allow({"/a", GrantKind::Flat});
  list.forbid({"/a/b", GrantKind::File});
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(list.allowed().size(), 2u);
}

}  // namespace
}  // namespace ts::shell
