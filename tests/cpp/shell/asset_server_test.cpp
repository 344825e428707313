/*
 * Checks the server that answers page paths from a table of compressed assets. The assets are
 * built at test time by compressing text with brotli, and each entry pairs a path and MIME type
 * with the compressed bytes and the decompressed size. The first test checks statuses, bodies and
 * which responses carry the content-security policy. The second checks how that policy is written
 * into an HTML head as a meta element, or refused. The third checks how script hashes are rendered
 * into the policy.
 */
#include "shell/asset_server.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

namespace ts::shell {
namespace {

// The buffer is sized by the encoder's worst-case bound plus slack. BrotliEncoderCompress uses
// size both ways: it takes the capacity in and gives the compressed length out, so the resize
// trims the buffer to the real output. A failed compression is recorded as a test failure, but the
// bytes are still returned.
std::vector<unsigned char> brotli(const std::string& raw) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(raw.size()) + 16);
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
      reinterpret_cast<const uint8_t*>(raw.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(AssetServer, ServesDecompressedFilesAndTheCspOnHtmlOnly) {
  const std::string html = "<!doctype html><title>t</title>";
  const std::string js = std::string(5000, 'x') + "console.log(1)";
  auto html_z = brotli(html), js_z = brotli(js);
  // The third entry points at only the first half of the script's compressed bytes, so it cannot
  // decompress to the declared size; serving it must give 500, not a cut-off body.
  const Asset assets[] = {
      {"/index.html", "text/html; charset=utf-8", html_z.data(), html_z.size(), html.size()},
      {"/assets/app.js", "text/javascript", js_z.data(), js_z.size(), js.size()},
      {"/broken.js", "text/javascript", js_z.data(), js_z.size() / 2, js.size()},
  };
  AssetServer server(assets, "default-src 'self'");

  // The root path is answered with the index page.
  auto index = server.serve("/");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.body, html);
  EXPECT_EQ(index.csp, "default-src 'self'");
  EXPECT_EQ(server.serve("/index.html").body, html);

  auto script = server.serve("/assets/app.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.body, js);
  EXPECT_EQ(script.mime, "text/javascript");
  EXPECT_TRUE(script.csp.empty());

  EXPECT_EQ(server.serve("/missing.js").status, 404);
  // Paths are matched case-sensitively, so a different spelling of a real asset is 404.
  EXPECT_EQ(server.serve("/assets/APP.js").status, 404);
  EXPECT_EQ(server.serve("/broken.js").status, 500);
}

// The document handed over with the load carries its policy in the head's first element, or is not
// handed over at all: a policy that a <meta> cannot hold, or no head to put it in, leaves the page
// to the scheme and its header.
TEST(AssetServer, DocumentWithPolicyPutsThePolicyFirstInTheHeadOrDeclines) {
  // The head tags are upper case, so finding the head must not depend on case, and the expected
  // output keeps the page's own spelling. The headless page has a header element, which must not
  // be taken for a head.
  const std::string html = "<!doctype html><html><HEAD><title>t</title></HEAD><body></body></html>";
  const std::string headless = "<!doctype html><header>x</header><p>y</p>";
  const std::string js = "console.log(1)";
  auto html_z = brotli(html), headless_z = brotli(headless), js_z = brotli(js);
  const Asset assets[] = {
      {"/index.html", "text/html; charset=utf-8", html_z.data(), html_z.size(), html.size()},
      {"/bare.html", "text/html", headless_z.data(), headless_z.size(), headless.size()},
      {"/app.js", "text/javascript", js_z.data(), js_z.size(), js.size()},
  };
  const std::string meta_of_self =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'\">";
  struct Case {
    std::string csp;
    std::string path;
    std::optional<std::string> document;
  };
  // The meta element goes right after the head's opening tag, before any existing child. A quote,
  // <, > or & in the policy is written as an HTML entity inside the attribute. An empty policy
  // returns the page unchanged. Policies that use frame-ancestors, report-uri in any case, or
  // sandbox are declined, and so are non-HTML and unknown paths.
  const Case cases[] = {
      {"default-src 'self'", "/index.html",
       "<!doctype html><html><HEAD>" + meta_of_self +
           "<title>t</title></HEAD><body></body></html>"},
      {"default-src 'self'", "/",
       "<!doctype html><html><HEAD>" + meta_of_self +
           "<title>t</title></HEAD><body></body></html>"},
      {"img-src 'self' data:\"<x>&", "/index.html",
       "<!doctype html><html><HEAD><meta http-equiv=\"Content-Security-Policy\" "
       "content=\"img-src 'self' "
       "data:&quot;&lt;x&gt;&amp;\"><title>t</title></HEAD><body></body></html>"},
      {"", "/index.html", html},
      {"default-src 'self'; frame-ancestors 'none'", "/index.html", std::nullopt},
      {"default-src 'self';  Report-URI /r", "/index.html", std::nullopt},
      {"sandbox", "/index.html", std::nullopt},
      {"default-src 'self'", "/bare.html", std::nullopt},
      {"default-src 'self'", "/app.js", std::nullopt},
      {"default-src 'self'", "/missing.html", std::nullopt},
  };
  for (const auto& c : cases) {
    AssetServer server(assets, c.csp);
    EXPECT_EQ(server.document_with_policy(c.path), c.document) << c.csp << " " << c.path;
  }
}

// render joins the directives with "; " in their given order. It appends each hash, separated by
// spaces, to script-src only; with no hashes every directive is unchanged.
TEST(Csp, AddsTheScriptHashesToScriptSrcOnly) {
  Csp csp{{{"default-src", "'self'"}, {"script-src", "'self'"}, {"connect-src", "'self' ipc:"}}};
  std::vector<std::string> hashes{"'sha256-AAA='", "'sha256-BBB='"};
  EXPECT_EQ(
      csp.render(hashes),
      "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; connect-src 'self' ipc:");
  EXPECT_EQ(csp.render({}), "default-src 'self'; script-src 'self'; connect-src 'self' ipc:");
}

}  // namespace
}  // namespace ts::shell
