#include "shell/asset_server.h"

#include <brotli/decode.h>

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

}  // namespace ts::shell
