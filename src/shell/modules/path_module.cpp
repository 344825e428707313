/*
 * Joins and normalises slash-separated paths as plain strings, without touching the file system;
 * "normalize" is a join of a single part, so both commands answer the same form, a JSON string.
 */
#include "shell/modules/path_module.h"

namespace ts::shell {

using nlohmann::json;

std::string PathModule::join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    // An absolute part discards everything before it: {"a", "/b", "c"} gives "/b/c".
    if (part.front() == '/' || joined.empty()) {
      joined = part;
    } else {
      joined += '/';
      joined += part;
    }
  }
  const bool absolute = !joined.empty() && joined.front() == '/';
  std::string out;
  size_t i = 0;
  // The <= bound also visits the last component, which has no slash after it; a trailing slash
  // yields an empty component that is skipped.
  while (i <= joined.size()) {
    size_t j = joined.find('/', i);
    if (j == std::string::npos) j = joined.size();
    std::string_view c(joined.data() + i, j - i);
    if (!c.empty() && c != ".") {
      // The leading slash is written once, before the first component of an absolute path, and no
      // separator follows a lone "/".
      if (!out.empty() && out != "/")
        out += '/';
      else if (out.empty() && absolute)
        out = "/";
      out += c;
    }
    i = j + 1;
  }
  if (out.empty()) return absolute ? "/" : ".";
  return out;
}

bool PathModule::handle(std::string_view command, IpcRequest& request) {
  if (command != "join" && command != "normalize") return false;
  std::vector<std::string> parts;
  if (command == "join") {
    auto it = request.args.find("paths");
    if (it == request.args.end() || !it->is_array()) {
      request.reply.reject("invalid args `paths` for command `join`: expected an array of strings");
      return true;
    }
    for (const auto& p : *it) {
      if (!p.is_string()) {
        request.reply.reject(
            "invalid args `paths` for command `join`: expected an array of strings");
        return true;
      }
      parts.push_back(p.get<std::string>());
    }
  } else {
    auto it = request.args.find("path");
    if (it == request.args.end() || !it->is_string()) {
      request.reply.reject("invalid args `path` for command `normalize`: expected a string");
      return true;
    }
    parts.push_back(it->get<std::string>());
  }
  // Invalid UTF-8 in a part is replaced while dumping instead of throwing.
  request.reply.resolve(json(join(parts)).dump(-1, ' ', false, json::error_handler_t::replace));
  return true;
}

}  // namespace ts::shell
