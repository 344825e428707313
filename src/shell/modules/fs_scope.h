// The file-system module's scope: which absolute paths the page may read.
//
// A grant is a file, a directory with its direct entries ("flat"), or a directory with everything
// below it ("recursive"). Paths are compared component by component, byte for byte, after lexical
// normalisation; a page path that is relative or has a ".." component is refused outright, and the
// check runs again on the path's resolved form so that a link cannot lead out of a grant. Glob
// characters in names are plain characters: nothing here matches patterns.
//
// Grant patterns as persisted: the path with "\", "*", "?", "[", "]", "{", "}" escaped by "\",
// followed by "/**" (recursive) or "/*" (flat); a file grant has no suffix.
#pragma once

#include "base/result.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ts::shell {

enum class GrantKind { File, Flat, Recursive };

struct Grant {
  std::string path;  // normalised absolute path
  GrantKind kind = GrantKind::Recursive;
  bool operator==(const Grant&) const = default;
};

// "/a//b/./c/" -> "/a/b/c". Fails for a relative path, an empty path, a NUL byte or a ".."
// component.
Result<std::string> normalize_absolute(std::string_view path);

bool grant_covers(const Grant& grant, std::string_view normalized_path);

std::string encode_grant_pattern(const Grant& grant);
std::optional<Grant> decode_grant_pattern(std::string_view pattern);

// The resolved form of an existing path (realpath); nullopt when it cannot be resolved (missing).
using Resolver = std::function<std::optional<std::string>(const std::string&)>;
std::optional<std::string> resolve_real_path(const std::string& path);

// A thread-safe list of allowed and forbidden grants. A path is allowed when some allowed grant
// covers it and no forbidden grant does.
class GrantList {
 public:
  using Listener = std::function<void()>;

  void allow(Grant grant);
  void forbid(Grant grant);
  bool allows(std::string_view normalized_path) const;
  bool forbids(std::string_view normalized_path) const;
  std::vector<Grant> allowed() const;
  std::vector<Grant> forbidden() const;
  // Called after every change, on the thread that made it, outside the list's lock.
  void on_change(Listener listener);

 private:
  void changed();
  mutable std::mutex mutex_;
  std::vector<Grant> allowed_;
  std::vector<Grant> forbidden_;
  std::vector<Listener> listeners_;
};

// The page's view of the file system: the build-time scope plus the run-time grants.
class FsScope {
 public:
  FsScope(std::vector<Grant> build_time_allowed, std::vector<Grant> build_time_forbidden,
          Resolver resolver = resolve_real_path);

  // The path to open when the page may read `path` (its resolved form, or the normalised path when
  // nothing exists there); else "forbidden path: <path>".
  Result<std::string> check(std::string_view path) const;
  // Only the run-time grants (the folders the user picked); the build-time scope is not consulted.
  bool allowed_by_grants(std::string_view path) const;

  GrantList& grants() { return grants_; }
  const GrantList& grants() const { return grants_; }

 private:
  bool passes(std::string_view normalized, bool with_build_time) const;
  std::optional<std::string> passes_both_forms(const std::string& normalized,
                                               bool with_build_time) const;
  GrantList build_time_;
  GrantList grants_;
  Resolver resolver_;
};

}  // namespace ts::shell
