// Context: everything the shell needs to know about the application, fixed when the program is
// built and handed to the shell once at start-up (identity, the one window, the content security
// policy, the embedded page, the permission table and the scopes of the page modules).
// Built by app/context (build_context); read-only afterwards.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ts::shell {

// One embedded page file: a brotli stream served decompressed under `path` at the app's origin.
struct Asset {
  std::string_view path;  // "/index.html", "/assets/index-3SqSwEQS.js"
  std::string_view mime;
  const unsigned char* data;
  std::size_t size;      // compressed bytes
  std::size_t raw_size;  // bytes once decompressed
};

struct Identity {
  std::string product_name;
  std::string executable_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string package_description;
  std::string package_authors;
};

struct WindowConfig {
  std::string label;
  std::string url;  // page path at the app's origin, "index.html"
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

// The content security policy: directive name -> sources, in the configured order.
struct Csp {
  std::vector<std::pair<std::string, std::string>> directives;

  // The header value; `extra_script_sources` are appended to script-src (the build-time script
  // hashes).
  std::string render(std::span<const std::string> extra_script_sources) const;
};

// Which shell commands ("<module>.<command>") the page may call. The application's own
// commands need no entry.
struct PermissionTable {
  std::vector<std::string> allowed;
  bool allows(std::string_view command) const;
};

// An allowed HTTP origin pattern of the form "<scheme>://<host>:*" (any port).
struct HttpOriginPattern {
  std::string scheme;
  std::string host;
};

struct Context {
  Identity identity;
  WindowConfig window;
  Csp csp;
  std::span<const Asset> assets;
  std::vector<std::string> script_hashes;  // "'sha256-…'" of every embedded script
  PermissionTable permissions;
  std::vector<HttpOriginPattern> http_allow;
  std::string icon_png;  // the window icon
  // The page's bridge (shell/bridge.js): one JavaScript function expression the shell calls.
  std::string bridge_script;
};

}  // namespace ts::shell
