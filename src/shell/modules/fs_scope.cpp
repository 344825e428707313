/*
 * Decides which absolute paths the page may read. Paths are normalised lexically, and grants are
 * matched by string prefix on component boundaries. FsScope combines a build-time GrantList with
 * the user's run-time GrantList and checks both the normalised path and its realpath, handing back
 * the form to open. Grants round-trip through backslash-escaped patterns for persistence.
 * GrantList guards its vectors with a mutex and runs its listeners after each change, outside the
 * lock.
 */
#include "shell/modules/fs_scope.h"

#include <climits>
#include <cstdlib>
#include <memory>

namespace ts::shell {

// Purely lexical, with no file-system access. A ".." is refused rather than collapsed.
Result<std::string> normalize_absolute(std::string_view path) {
  if (path.empty() || path.front() != '/') return fail("path is not absolute");
  if (path.find('\0') != std::string_view::npos) return fail("path contains a NUL byte");
  std::string out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part == "..") return fail("path has a \"..\" component");
    if (!part.empty() && part != ".") {
      out += '/';
      out += part;
    }
    // At the last component j equals the size, so i passes the end and the loop stops; a trailing
    // slash adds only an empty part.
    i = j + 1;
  }
  // Every part of "/" or "/./" is empty or ".", which leaves nothing; the root is written back.
  if (out.empty()) out = "/";
  return out;
}

// For example, with g "/home/u" and kind Flat: "/home/u/a" is covered, "/home/u/a/b" is not (a
// slash in rest), and "/home/uv" is not (no '/' at g's end). A File grant covers only its exact
// path.
bool grant_covers(const Grant& grant, std::string_view p) {
  const std::string& g = grant.path;
  if (p == g) return true;
  if (grant.kind == GrantKind::File) return false;
  // p must lie below g: g's components, then a separator
  std::string_view rest;
  // The root already ends in '/', so everything after the first byte is rest; "/" itself was
  // matched by equality above.
  if (g == "/") {
    if (p.size() < 2 || p.front() != '/') return false;
    rest = p.substr(1);
  } else {
    if (p.size() <= g.size() + 1 || !p.starts_with(g) || p[g.size()] != '/') return false;
    rest = p.substr(g.size() + 1);
  }
  if (grant.kind == GrantKind::Recursive) return true;
  return rest.find('/') == std::string_view::npos;
}

namespace {
bool is_glob_char(char c) {
  return c == '\\' || c == '*' || c == '?' || c == '[' || c == ']' || c == '{' || c == '}';
}
}  // namespace

std::string encode_grant_pattern(const Grant& grant) {
  std::string out;
  for (char c : grant.path) {
    if (is_glob_char(c)) out += '\\';
    out += c;
  }
  if (grant.kind == GrantKind::File) return out;
  if (out != "/") out += '/';
  out += grant.kind == GrantKind::Recursive ? "**" : "*";
  return out;
}

std::optional<Grant> decode_grant_pattern(std::string_view pattern) {
  Grant grant{{}, GrantKind::File};
  if (pattern.ends_with("/**")) {
    grant.kind = GrantKind::Recursive;
    pattern.remove_suffix(3);
  } else if (pattern.ends_with("/*")) {
    grant.kind = GrantKind::Flat;
    pattern.remove_suffix(2);
  }
  std::string path;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\') {
      // A lone trailing backslash makes the pattern invalid.
      if (++i == pattern.size()) return std::nullopt;
      c = pattern[i];
    }
    path += c;
  }
  if (path.empty() && grant.kind != GrantKind::File) path = "/";
  // Decoded paths are normalised again, so a stored pattern that is relative or has ".." is
  // refused.
  auto normalized = normalize_absolute(path);
  if (!normalized) return std::nullopt;
  grant.path = std::move(*normalized);
  return grant;
}

std::optional<std::string> resolve_real_path(const std::string& path) {
  // With a null buffer, realpath allocates the result with malloc, so it is released through
  // std::free.
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

void GrantList::allow(Grant grant) {
  {
    std::lock_guard lock(mutex_);
    for (const auto& g : allowed_) {
      // A duplicate is dropped without notifying the listeners.
      if (g == grant) return;
    }
    allowed_.push_back(std::move(grant));
  }
  // Listeners run after the lock is released, so they may call back into this non-recursive
  // mutex's owner.
  changed();
}

void GrantList::forbid(Grant grant) {
  {
    std::lock_guard lock(mutex_);
    for (const auto& g : forbidden_) {
      if (g == grant) return;
    }
    forbidden_.push_back(std::move(grant));
  }
  changed();
}

bool GrantList::allows(std::string_view p) const {
  std::lock_guard lock(mutex_);
  for (const auto& g : allowed_) {
    if (grant_covers(g, p)) return true;
  }
  return false;
}

bool GrantList::forbids(std::string_view p) const {
  std::lock_guard lock(mutex_);
  for (const auto& g : forbidden_) {
    if (grant_covers(g, p)) return true;
  }
  return false;
}

std::vector<Grant> GrantList::allowed() const {
  std::lock_guard lock(mutex_);
  return allowed_;
}

std::vector<Grant> GrantList::forbidden() const {
  std::lock_guard lock(mutex_);
  return forbidden_;
}

void GrantList::on_change(Listener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void GrantList::changed() {
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    // Copying under the lock lets a listener add listeners or change the list while the copy is
    // iterated.
    listeners = listeners_;
  }
  for (auto& l : listeners) l();
}

FsScope::FsScope(std::vector<Grant> build_time_allowed, std::vector<Grant> build_time_forbidden,
                 Resolver resolver)
    : resolver_(std::move(resolver)) {
  // build_time_ has no listeners yet, so these calls notify nobody.
  for (auto& g : build_time_allowed) build_time_.allow(std::move(g));
  for (auto& g : build_time_forbidden) build_time_.forbid(std::move(g));
}

bool FsScope::passes(std::string_view p, bool with_build_time) const {
  // A forbidding grant in either list wins over any allowing grant. Even with build-time
  // allowances switched off, build-time forbids still apply, so a user grant cannot expose the web
  // profile.
  bool allowed = grants_.allows(p) || (with_build_time && build_time_.allows(p));
  if (!allowed) return false;
  return !grants_.forbids(p) && !build_time_.forbids(p);
}

std::optional<std::string> FsScope::passes_both_forms(const std::string& normalized,
                                                      bool with_build_time) const {
  if (!passes(normalized, with_build_time)) return std::nullopt;
  // A path that does not exist cannot lead anywhere; the operation itself will report it missing.
  auto real = resolver_(normalized);
  // The normalised path is returned when the resolver cannot resolve it.
  if (!real) return normalized;
  // Both forms must pass. For example, "/g/link" resolving to "/etc/x" passes by name but fails by
  // target. The resolved form is returned so the caller opens what was checked.
  if (*real != normalized && !passes(*real, with_build_time)) return std::nullopt;
  return real;
}

Result<std::string> FsScope::check(std::string_view path) const {
  auto normalized = normalize_absolute(path);
  if (normalized) {
    // A path that cannot be normalised and one that is refused get the same message.
    if (auto target = passes_both_forms(*normalized, true)) return std::move(*target);
  }
  return fail("forbidden path: " + std::string(path));
}

bool FsScope::allowed_by_grants(std::string_view path) const {
  auto normalized = normalize_absolute(path);
  return normalized && passes_both_forms(*normalized, false).has_value();
}

}  // namespace ts::shell
