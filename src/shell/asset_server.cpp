/*
 * Serves the embedded page files. serve maps a request path to an entry of the asset table,
 * inflates its brotli stream into a buffer of the recorded size and attaches the policy to HTML
 * responses. document_with_policy builds on serve: for loads without headers, it writes the policy
 * into the page as a <meta> element when the policy allows that.
 */
#include "shell/asset_server.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace ts::shell {

AssetServer::AssetServer(std::span<const Asset> assets, std::string csp_header)
    : assets_(assets), csp_header_(std::move(csp_header)) {}

const Asset* AssetServer::find(std::string_view path) const {
  for (const auto& a : assets_) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

Result<std::string> AssetServer::decompress(const Asset& asset) {
  // The buffer is sized from raw_size; a stream that inflates to more or fewer bytes is reported
  // as corrupt.
  std::string out(asset.raw_size, '\0');
  size_t decoded = out.size();
  auto* dst = reinterpret_cast<uint8_t*>(out.data());
  if (BrotliDecoderDecompress(asset.size, asset.data, &decoded, dst) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset.raw_size) {
    return fail("corrupt embedded asset " + std::string(asset.path));
  }
  return out;
}

AssetResponse AssetServer::serve(std::string_view path) const {
  if (path.empty() || path == "/") path = "/index.html";
  const Asset* asset = find(path);
  if (!asset) return {404, "text/plain; charset=utf-8", "Not Found", {}};
  auto body = decompress(*asset);
  if (!body) return {500, "text/plain; charset=utf-8", body.error(), {}};
  AssetResponse r{200, std::string(asset->mime), std::move(*body), {}};
  if (asset->mime.starts_with("text/html")) r.csp = csp_header_;
  return r;
}

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// A <meta> policy leaves these out (or has no effect with them), so a page that needs them keeps
// its header.
bool meta_can_carry(std::string_view csp) {
  static constexpr std::array<std::string_view, 4> kHeaderOnly = {"frame-ancestors", "report-uri",
                                                                  "report-to", "sandbox"};
  while (!csp.empty()) {
    // find answers npos for the last directive, and min turns that into the end of the text; the
    // next line likewise stops at the end instead of past it.
    const size_t end = std::min(csp.find(';'), csp.size());
    std::string_view directive = csp.substr(0, end);
    csp.remove_prefix(std::min(end + 1, csp.size()));
    const size_t start = directive.find_first_not_of(" \t");
    if (start == std::string_view::npos) continue;
    directive.remove_prefix(start);
    // Directive names compare without case, so " Sandbox allow-scripts" gives "sandbox" and rules
    // out the <meta> form.
    const std::string name = lower(directive.substr(0, directive.find_first_of(" \t")));
    if (std::ranges::find(kHeaderOnly, name) != kHeaderOnly.end()) return false;
  }
  return true;
}

// Escapes the policy so it fits inside the double-quoted content attribute without ending it or
// being read as markup.
std::string attribute_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> AssetServer::document_with_policy(std::string_view path) const {
  AssetResponse r = serve(path);
  if (r.status != 200 || !r.mime.starts_with("text/html")) return std::nullopt;
  if (r.csp.empty()) return std::move(r.body);
  if (!meta_can_carry(r.csp)) return std::nullopt;
  // The search runs in a lowercased copy, which keeps byte offsets because tolower maps each byte
  // to one byte; the element goes right after the 6 characters of "<head>".
  const size_t head = lower(r.body).find("<head>");
  if (head == std::string::npos) return std::nullopt;
  r.body.insert(head + 6, "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                              attribute_text(r.csp) + "\">");
  return std::move(r.body);
}

}  // namespace ts::shell
