/*
 * Builds the shell's Context from two JSON resources in the embedded bundle. app.json supplies the
 * identity, the single window and the CSP directives, and permissions.json must list that window
 * and supplies the allowed commands and the HTTP origins. The assets and script hashes come from
 * the bundle, while the icon and bridge script are optional. A missing key or a wrong type throws
 * a json exception, which becomes a failure. Authors are empty unless the build defines
 * TESSARY_PACKAGE_AUTHORS.
 */
#include "app/context.h"

#include <nlohmann/json.hpp>

#ifndef TESSARY_PACKAGE_AUTHORS
#define TESSARY_PACKAGE_AUTHORS ""
#endif

namespace ts::app {

using json = nlohmann::ordered_json;

namespace {

// Linear search returning the first resource with that name, or nullptr.
const EmbeddedResource* find_resource(const EmbeddedBundle& bundle, std::string_view name) {
  for (const auto& r : bundle.resources) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

Result<json> parse_resource(const EmbeddedBundle& bundle, std::string_view name) {
  const auto* r = find_resource(bundle, name);
  if (!r) return fail(std::string(name) + " is not embedded");
  // Parsing without exceptions yields a discarded value on malformed text, which is not an object
  // and so fails the check below.
  json doc = json::parse(r->data, nullptr, false);
  if (!doc.is_object()) return fail(std::string(name) + " is not a JSON object");
  return doc;
}

Result<shell::HttpOriginPattern> parse_http_pattern(const std::string& pattern) {
  // "<scheme>://<host>:*": any port of one host over one scheme.
  auto sep = pattern.find("://");
  if (sep == std::string::npos || !pattern.ends_with(":*")) {
    return fail("unsupported HTTP scope pattern " + pattern);
  }
  std::string host = pattern.substr(sep + 3, pattern.size() - sep - 5);
  // A host holding a path, wildcard, query or user part is refused.
  if (host.empty() || host.find_first_of("/*?@") != std::string::npos) {
    return fail("unsupported HTTP scope pattern " + pattern);
  }
  return shell::HttpOriginPattern{pattern.substr(0, sep), host};
}

}  // namespace

Result<shell::Context> build_context(const EmbeddedBundle& bundle) {
  auto app = parse_resource(bundle, "config/app.json");
  if (!app) return app.pass_on();
  auto caps = parse_resource(bundle, "config/permissions.json");
  if (!caps) return caps.pass_on();
  try {
    shell::Context ctx;
    const json& a = *app;
    ctx.identity = {
        a.at("name"),           a.at("executable"),         a.at("version"),
        a.at("identifier"),     a.at("package").at("name"), a.at("package").at("description"),
        TESSARY_PACKAGE_AUTHORS};
    const json& windows = a.at("app").at("windows");
    if (windows.size() != 1) return fail("exactly one window must be configured");
    const json& w = windows[0];
    ctx.window = {w.at("label"),  w.at("url"),      w.at("title"),    w.at("width"),
                  w.at("height"), w.at("minWidth"), w.at("minHeight")};
    // ordered_json keeps the directives in the order the file lists them.
    for (const auto& [name, sources] : a.at("app").at("security").at("csp").items()) {
      ctx.csp.directives.emplace_back(name, sources.get<std::string>());
    }
    ctx.assets = bundle.assets;
    for (auto h : bundle.script_hashes) ctx.script_hashes.emplace_back(h);

    const json& c = *caps;
    auto labels = c.at("windows").get<std::vector<std::string>>();
    if (std::find(labels.begin(), labels.end(), ctx.window.label) == labels.end()) {
      return fail("the permission table does not name the window " + ctx.window.label);
    }
    for (const auto& [module, commands] : c.at("permissions").items()) {
      // The module names are not kept: every module's commands go into one flat allow list.
      for (const auto& cmd : commands) ctx.permissions.allowed.push_back(cmd.get<std::string>());
    }
    for (const auto& p : c.at("scopes").at("http").at("allow")) {
      auto pattern = parse_http_pattern(p.get<std::string>());
      if (!pattern) return pattern.pass_on();
      ctx.http_allow.push_back(std::move(*pattern));
    }
    if (const auto* icon = find_resource(bundle, "icons/128x128.png")) {
      ctx.icon_png = std::string(icon->data);
    }
    if (const auto* bridge = find_resource(bundle, "shell/bridge.js")) {
      ctx.bridge_script = std::string(bridge->data);
    }
    return ctx;
  } catch (const json::exception& e) {
    return fail(std::string("configuration: ") + e.what());
  }
}

}  // namespace ts::app
