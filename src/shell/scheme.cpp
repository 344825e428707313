// The app's own origin (tessary://localhost/): the page's files from the embedded assets, and the
// streams that page modules serve under "/__tessary/<module>/". Nothing else answers on the scheme.
#include "shell/shell.h"

#include "shell/asset_server.h"

#include <gio/gunixinputstream.h>
#include <webkit2/webkit2.h>

namespace ts::shell {

namespace {

// The path prefix of module streams; what follows it is "<module>/<rest>".
constexpr std::string_view kInternalPrefix = "/__tessary/";

}  // namespace

bool is_app_uri(std::string_view uri) {
  return uri == kOrigin ||
         (uri.starts_with(kOrigin) && uri.size() > kOrigin.size() &&
          (uri[kOrigin.size()] == '/' || uri[kOrigin.size()] == '?' || uri[kOrigin.size()] == '#'));
}

struct App::Scheme {
  // Every request gets an answer. A URI outside the origin, or a request from a view other than
  // the app's own, gets 404.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<App*>(data);
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (!is_app_uri(uri) || webkit_uri_scheme_request_get_web_view(request) != app->web_view_) {
      finish(request, 404, "text/plain", "Not Found", {});
      return;
    }
    // Internal paths go to the module streams. Every other path is looked up in the embedded
    // assets and served with the app's CSP header.
    if (path.starts_with(kInternalPrefix)) {
      serve_stream(app, request, path.substr(kInternalPrefix.size()));
      return;
    }
    AssetServer server(app->context_.assets, app->csp_header_);
    AssetResponse r = server.serve(path);
    finish(request, r.status, r.mime, std::move(r.body), r.csp);
  }

  // The body moves to the heap and is owned by the GBytes, whose free function deletes it when the
  // last reference is dropped, so WebKit can still read it after this returns.
  static void finish(WebKitURISchemeRequest* request, int status, const std::string& mime,
                     std::string body, const std::string& csp) {
    auto* moved = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        moved->data(), moved->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
        moved);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    // WebKit takes the bare MIME type here; parameters would make it unrecognised.
    const std::string type = mime.substr(0, mime.find(';'));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The header list replaces the response's own, so it carries the type as well.
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    if (!csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    // nosniff keeps the browser from treating the body as any type other than the one sent.
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These unrefs drop only the references created in this function.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // Splits rest at its first slash: "fs/abc" asks module "fs" for "abc". A rest with no slash, an
  // unknown module or a nullopt from open_stream gets 404.
  static void serve_stream(App* app, WebKitURISchemeRequest* request, std::string_view rest) {
    auto slash = rest.find('/');
    Module* module =
        slash == std::string_view::npos ? nullptr : app->find_module(rest.substr(0, slash));
    std::optional<Module::Stream> s;
    if (module) s = module->open_stream(rest.substr(slash + 1));
    if (!s) {
      finish(request, 404, "text/plain", "Not Found", {});
      return;
    }
    // TRUE hands the descriptor to the stream, which closes it. A length of -1 lets WebKit read to
    // the end of the stream, since the size is not known in advance.
    GInputStream* stream = g_unix_input_stream_new(s->fd, TRUE);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, -1);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, s->mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // no-store makes each request reopen the stream rather than reuse a cached body.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }
};

// `this` is passed with no destroy notify, so the App must outlive the web context. Registering
// the scheme as secure lets its pages count as a secure context.
void App::serve_scheme(WebKitWebContext* web) {
  webkit_web_context_register_uri_scheme(web, std::string(kScheme).c_str(),
                                         Scheme::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
}

}  // namespace ts::shell
