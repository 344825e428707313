// IPC between the page and the back end: the bridge script injected into the page, one message per
// request through the web view's script message handler, exactly one reply per request (from any
// thread), and events sent to the page.
#include "shell/shell.h"

#include <webkit2/webkit2.h>

#include <cctype>
#include <nlohmann/json.hpp>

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

// The web view's reply object of one request; its GObjects are released on the GTK thread only.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* js)
      : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
  ~PendingReply() {
    on_gtk_thread([reply = reply_, js = js_] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // The page's bridge resolves or rejects from {"ok": …, "value"/"error": …}.
  static void send(std::shared_ptr<PendingReply> self, bool ok, std::string payload) {
    std::string text;
    if (ok) {
      // Wrapped in place: a reply of many megabytes is not copied once more for its envelope.
      if (payload.empty()) payload = "null";
      text = std::move(payload);
      text.insert(0, R"({"ok":true,"value":)");
      text.push_back('}');
    } else {
      text = R"({"ok":false,"error":)" +
             json(payload).dump(-1, ' ', false, json::error_handler_t::replace) + "}";
    }
    on_gtk_thread([self = std::move(self), text = std::move(text)] {
      JSCValue* value = jsc_value_new_string(self->js_, text.c_str());
      webkit_script_message_reply_return_value(self->reply_, value);
      g_object_unref(value);
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
};

}  // namespace

struct App::Ipc {
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* app = static_cast<App*>(data);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    IpcRequest request;
    request.reply = Reply([pending](bool ok, std::string payload) mutable {
      PendingReply::send(std::move(pending), ok, std::move(payload));
    });
    json message;
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      message = json::parse(text, nullptr, false);
      g_free(text);
    }
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
      request.reply.reject("invalid IPC message");
      return TRUE;
    }
    request.command = message["cmd"].get<std::string>();
    if (auto it = message.find("args"); it != message.end() && !it->is_null()) {
      request.args = std::move(*it);
    }
    app->dispatch(std::move(request));
    return TRUE;
  }
};

void App::connect_ipc(WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::tessary",
                   G_CALLBACK(Ipc::on_message), this);
  std::string origin_pattern = std::string(kOrigin) + "/*";
  const char* allow[] = {origin_pattern.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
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
  if (cmd.starts_with("plugin:")) {
    auto bar = cmd.find('|');
    if (bar != std::string::npos) {
      if (!context_.permissions.allows(cmd)) {
        request.reply.reject(cmd + " not allowed by the permission table");
        return;
      }
      Module* m = find_module(std::string_view(cmd).substr(7, bar - 7));
      if (m && m->handle(std::string_view(cmd).substr(bar + 1), request)) return;
    }
  } else if (invoke_handler_ && invoke_handler_(request)) {
    return;
  }
  request.reply.reject("Command " + cmd + " not found");
}

void App::emit(const std::string& event, const std::string& json_payload) {
  std::string script = "window.__TESSARY__&&window.__TESSARY__.__emit(" +
                       json(event).dump(-1, ' ', false, json::error_handler_t::replace) + "," +
                       (json_payload.empty() ? "null" : json_payload) + ")";
  on_gtk_thread([this, script = std::move(script)] {
    if (!web_view_) return;
    webkit_web_view_evaluate_javascript(web_view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

}  // namespace ts::shell
