// IPC between the page and the back end: the bridge script injected into the page, one message per
// request through the web view's script message handler, exactly one reply per request (from any
// thread) handed to the page's bridge through the web view, and events sent to the page.
#include "shell/shell.h"

#include "shell/reply_text.h"

#include <webkit2/webkit2.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <optional>

namespace ts::shell {

using nlohmann::json;

namespace {

constexpr const char* kMessageHandler = "tessary";

// Runs `f` on the GTK thread: at once when called there, else from the main loop.
template <typename F>
void on_gtk_thread(F f) {
  auto* boxed = new F(std::move(f));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<F*>(data); });
}

// The page's side of a reply: the bridge settles the request `id` of the page load `page` (a load
// after it has another token and drops the reply). `value` is the JSON text of the result, or the
// error's text.
constexpr const char* kReplyScript =
    "const bridge = window.__TESSARY__;"
    "if (bridge) bridge.__reply(page, id, ok === 1, value, text === 1);";

// Longest page token the bridge makes; anything longer is not its message.
constexpr std::size_t kMaxPageToken = 64;

// Hands one reply to the page. The text goes to the web view as it is, without a copy of ours:
// a reply of many megabytes is common (document texts, tables). `plain`: the text is the result
// itself rather than its JSON.
void deliver_reply(WebKitWebView* view, const std::string& page, double id, bool ok, bool plain,
                   std::string text) {
  // A plain text was found valid when it was decoded.
  if (!plain && !g_utf8_validate_len(text.data(), text.size(), nullptr)) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    text = valid;
    g_free(valid);
  }
  auto* owned = new std::string(std::move(text));
  // A std::string's bytes end with a NUL, which is the serialised form of a GVariant string.
  GVariant* value = g_variant_new_from_data(
      G_VARIANT_TYPE_STRING, owned->c_str(), owned->size() + 1, TRUE,
      [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "page", "s", page.c_str());
  g_variant_dict_insert(&dict, "id", "d", id);
  g_variant_dict_insert(&dict, "ok", "d", ok ? 1.0 : 0.0);
  g_variant_dict_insert(&dict, "text", "d", plain ? 1.0 : 0.0);
  g_variant_dict_insert_value(&dict, "value", value);
  GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&dict));
  webkit_web_view_call_async_javascript_function(view, kReplyScript, -1, arguments, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
  g_variant_unref(arguments);
}

}  // namespace

struct App::Ipc {
  // One request of the page: {"page": token, "id": n, "cmd": name, "args": {...}}. The message's
  // value is read here and not kept: the reply goes back through the web view, never through the
  // script engine state of the message, which the web view recycles when it is idle.
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* app = static_cast<App*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    json message;
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      message = json::parse(text, nullptr, false);
      g_free(text);
    }
    if (!message.is_object()) return;
    auto page = message.find("page");
    auto id = message.find("id");
    // Without its address a reply could not reach the page: such a message is not the bridge's.
    if (page == message.end() || !page->is_string() ||
        page->get_ref<const std::string&>().size() > kMaxPageToken || id == message.end() ||
        !id->is_number_unsigned()) {
      return;
    }
    IpcRequest request;
    request.reply =
        Reply([route = app->replies_, page = page->get<std::string>(),
               id = static_cast<double>(id->get<uint64_t>())](bool ok, std::string payload) {
          if (ok && payload.empty()) payload = "null";
          // A result that is one JSON string (a file's text, most often) travels as the text
          // itself: the page then takes it as it comes instead of parsing a second copy of it
          // out of JSON. Decoded here, on the thread that answers, rather than on the window's.
          std::optional<std::string> text = ok ? plain_text(payload) : std::nullopt;
          const bool plain = text.has_value();
          if (plain) payload = std::move(*text);
          on_gtk_thread([route, page, id, ok, plain, payload = std::move(payload)]() mutable {
            if (route->view) deliver_reply(route->view, page, id, ok, plain, std::move(payload));
          });
        });
    if (!message.contains("cmd") || !message["cmd"].is_string()) {
      request.reply.reject("invalid IPC message");
      return;
    }
    request.command = message["cmd"].get<std::string>();
    if (auto it = message.find("args"); it != message.end() && !it->is_null()) {
      request.args = std::move(*it);
    }
    app->dispatch(std::move(request));
  }
};

void App::connect_ipc(WebKitUserContentManager* content) {
  g_signal_connect(content, "script-message-received::tessary", G_CALLBACK(Ipc::on_message), this);
  webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);
  add_bridge_script(content);
}

void App::add_bridge_script(WebKitUserContentManager* content) const {
  std::string origin_pattern = std::string(kOrigin) + "/*";
  const char* allow[] = {origin_pattern.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void App::refresh_bridge_script() {
  if (!web_view_) return;
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(web_view_);
  webkit_user_content_manager_remove_all_scripts(content);
  add_bridge_script(content);
}

// The bridge (shell/bridge.js, embedded with the page) is one function expression; it is called
// here with the handler's name and the modules' properties, and the modules' own scripts follow it.
std::string App::bridge_script() const {
  json extra = json::object();
  for (const auto& m : modules_) {
    const json properties = m->bridge_properties();
    for (const auto& [k, v] : properties.items()) extra[k] = v;
  }
  std::string_view install = context_.bridge_script;
  while (!install.empty() &&
         (std::isspace(static_cast<unsigned char>(install.back())) || install.back() == ';')) {
    install.remove_suffix(1);
  }
  std::string script = "(";
  script.append(install);
  script += ")(" + json(kMessageHandler).dump() + "," +
            extra.dump(-1, ' ', false, json::error_handler_t::replace) + ");\n";
  for (const auto& m : modules_) script += m->user_script();
  return script;
}

void App::dispatch(IpcRequest request) {
  const std::string& cmd = request.command;
  // "<module>.<command>" names a page module's command; the application's own names have no dot.
  if (auto dot = cmd.find('.'); dot != std::string::npos) {
    if (!context_.permissions.allows(cmd)) {
      request.reply.reject(cmd + " not allowed by the permission table");
      return;
    }
    Module* m = find_module(std::string_view(cmd).substr(0, dot));
    if (m && m->handle(std::string_view(cmd).substr(dot + 1), request)) return;
  } else if (invoke_handler_ && invoke_handler_(request)) {
    return;
  }
  request.reply.reject("Command " + cmd + " not found");
}

void App::emit(const std::string& event, const std::string& json_payload) {
  std::string script = "window.__TESSARY__&&window.__TESSARY__.__emit(" +
                       json(event).dump(-1, ' ', false, json::error_handler_t::replace) + "," +
                       (json_payload.empty() ? "null" : json_payload) + ")";
  on_gtk_thread([route = replies_, script = std::move(script)] {
    if (!route->view) return;
    webkit_web_view_evaluate_javascript(route->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

}  // namespace ts::shell
