// AssetServer: answers requests for the embedded page at the app's origin. Looks a path up in the
// asset table and decompresses its brotli stream; the HTML page carries the content security
// policy. Pure logic, called by the shell's URI scheme handler on the GTK thread.
#pragma once

#include "base/result.h"
#include "shell/context.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ts::shell {

struct AssetResponse {
  int status = 200;
  std::string mime;
  std::string body;
  std::string csp;  // empty: no Content-Security-Policy header
};

class AssetServer {
 public:
  AssetServer(std::span<const Asset> assets, std::string csp_header);

  // `path` is the request's path (no query); "/" serves "/index.html".
  AssetResponse serve(std::string_view path) const;

  // The HTML document at `path` with its content security policy as the first element of its
  // head, for a load that carries no response headers. None when `path` is not an HTML document,
  // the document has no <head>, or the policy holds a directive that a <meta> element cannot
  // carry (frame-ancestors, report-uri, report-to, sandbox): such a page must come with its header.
  std::optional<std::string> document_with_policy(std::string_view path) const;

  const Asset* find(std::string_view path) const;
  static Result<std::string> decompress(const Asset& asset);

 private:
  std::span<const Asset> assets_;
  std::string csp_header_;
};

}  // namespace ts::shell
