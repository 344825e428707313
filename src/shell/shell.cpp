#include "shell/shell.h"

#include "shell/asset_server.h"
#include "shell/render_policy.h"
#include "shell/script_dialog.h"

#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <nlohmann/json.hpp>

namespace ts::shell {

using nlohmann::json;

namespace {

constexpr const char* kMessageHandler = "tessary";
constexpr std::string_view kInternalPrefix = "/__tessary/";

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
      : reply_(webkit_script_message_reply_ref(reply)),
        js_(JSC_CONTEXT(g_object_ref(js))) {}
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
      text = R"({"ok":false,"error":)" + json(payload).dump(-1, ' ', false,
                                                               json::error_handler_t::replace) +
             "}";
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

// With GTK's GL switched off for CPU painting, WebKit warns that it disables acceleration: that is
// the intended state, not a fault worth a line on standard error. Every other message passes on.
void drop_expected_acceleration_notice(const gchar* domain, GLogLevelFlags level, const gchar* message,
                                       gpointer) {
  if (message && g_str_has_prefix(message, "Disabled hardware acceleration because GTK failed")) {
    return;
  }
  g_log_default_handler(domain, level, message, nullptr);
}

bool is_app_uri(std::string_view uri) {
  return uri == kOrigin || (uri.starts_with(kOrigin) && uri.size() > kOrigin.size() &&
                            (uri[kOrigin.size()] == '/' || uri[kOrigin.size()] == '?' ||
                             uri[kOrigin.size()] == '#'));
}

}  // namespace

struct App::Gtk {
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<App*>(data);
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (!is_app_uri(uri) || webkit_uri_scheme_request_get_web_view(request) != app->web_view_) {
      finish(request, 404, "text/plain", "Not Found", {});
      return;
    }
    if (path.starts_with(kInternalPrefix)) {
      serve_stream(app, request, path.substr(kInternalPrefix.size()));
      return;
    }
    AssetServer server(app->context_.assets, app->csp_header_);
    AssetResponse r = server.serve(path);
    finish(request, r.status, r.mime, std::move(r.body), r.csp);
  }

  static void finish(WebKitURISchemeRequest* request, int status, const std::string& mime,
                     std::string body, const std::string& csp) {
    auto* moved = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(moved->data(), moved->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); },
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
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static void serve_stream(App* app, WebKitURISchemeRequest* request, std::string_view rest) {
    auto slash = rest.find('/');
    Module* module = slash == std::string_view::npos ? nullptr : app->find_module(rest.substr(0, slash));
    std::optional<Module::Stream> s;
    if (module) s = module->open_stream(rest.substr(slash + 1));
    if (!s) {
      finish(request, 404, "text/plain", "Not Found", {});
      return;
    }
    GInputStream* stream = g_unix_input_stream_new(s->fd, TRUE);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, -1);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, s->mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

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

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Our own pages, empty frames, and the page's own generated files (blob: of our origin, for
    // downloads) stay; anything else would change the origin and is refused.
    if (is_app_uri(uri) || uri == "about:blank" || uri == "about:srcdoc" ||
        (uri.starts_with("blob:") && is_app_uri(uri.substr(5)))) {
      return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<App*>(data)->web_view_;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
    auto* app = static_cast<App*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, app->context_.identity.product_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), app);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* app = static_cast<App*>(data);
    app->deliver(RunEvent::ExitRequested);
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* app = static_cast<App*>(data);
    app->window_ = nullptr;
    gtk_main_quit();
  }

  static void on_view_close(WebKitWebView*, gpointer data) { static_cast<App*>(data)->exit(); }

  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer) {
    std::fprintf(stderr, "web process ended (%s); reloading the page\n",
                 reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
    webkit_web_view_reload(view);
  }

  // With automation on, the moments the page has loaded and is ready are written to standard
  // output, so start-up can be timed without a driver in between.
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    std::printf("tessary: page loaded\n");
    std::fflush(stdout);
    // The page's own start goes on after its load event; it ends when the page marks its root
    // element ready (the splash is gone and the window takes input).
    static constexpr const char* kWhenReady = R"JS(
      const root = document.documentElement;
      if (root.dataset.ready === 'true') return true;
      return new Promise((resolve) => {
        new MutationObserver((_, observer) => {
          if (root.dataset.ready !== 'true') return;
          observer.disconnect();
          resolve(true);
        }).observe(root, { attributes: true, attributeFilter: ['data-ready'] });
      });)JS";
    webkit_web_view_call_async_javascript_function(view, kWhenReady, -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_page_ready, nullptr);
  }

  static void on_page_ready(GObject* view, GAsyncResult* result, gpointer) {
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, nullptr);
    if (!value) return;
    g_object_unref(value);
    std::printf("tessary: page ready\n");
    std::fflush(stdout);
  }

  static gboolean on_signal(gpointer data) {
    static_cast<App*>(data)->exit();
    return G_SOURCE_CONTINUE;
  }
};

void App::deliver(RunEvent event) {
  if (event == RunEvent::Exit) {
    if (exit_delivered_) return;
    exit_delivered_ = true;
  }
  for (auto& m : modules_) m->on_event(*this, event);
  if (on_event_) on_event_(*this, event);
}

Builder::Builder() : app_(new App()) {}
Builder::~Builder() = default;

void Builder::add_state(std::type_index type, std::shared_ptr<void> state) {
  if (!app_->state_.emplace(type, std::move(state)).second) {
    std::fprintf(stderr, "state registered twice: %s\n", type.name());
    std::abort();
  }
}

Builder& Builder::module(std::unique_ptr<Module> m) {
  app_->modules_.push_back(std::move(m));
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  app_->invoke_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::options(Options options) {
  app_->options_ = std::move(options);
  return *this;
}

Result<std::unique_ptr<App>> Builder::build(Context context) {
  app_->context_ = std::move(context);
  app_->csp_header_ = app_->context_.csp.render(app_->context_.script_hashes);
  for (auto& m : app_->modules_) {
    if (auto s = m->init(*app_); !s) return fail("module " + m->name() + ": " + s.error());
  }
  return std::move(app_);
}

App::App() = default;

App::~App() {
  for (unsigned id : signal_sources_) g_source_remove(id);
}

void* App::find_state(std::type_index type) const {
  auto it = state_.find(type);
  if (it == state_.end()) {
    std::fprintf(stderr, "state not registered: %s\n", type.name());
    std::abort();
  }
  return it->second.get();
}

Module* App::find_module(std::string_view name) const {
  for (const auto& m : modules_) {
    if (m->name() == name) return m.get();
  }
  return nullptr;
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

std::string App::bridge_script() const {
  json extra = json::object();
  for (const auto& m : modules_) {
    const json properties = m->bridge_properties();
    for (const auto& [k, v] : properties.items()) extra[k] = v;
  }
  std::string script = R"JS((() => {
  if (window.__TESSARY__) return;
  const handler = window.webkit.messageHandlers.)JS" +
                       std::string(kMessageHandler) + R"JS(;
  const post = handler.postMessage.bind(handler);
  const listeners = new Map();
  let nextId = 1;
  // A reply of many megabytes is parsed in pieces between which the page runs, so that the window
  // never freezes on it: containers larger than a piece are walked here, and every run of small
  // values is handed to JSON.parse at once. The result is what JSON.parse gives for the whole text.
  const PIECE = 65536;
  const parseInPieces = (text) => {
    const n = text.length;
    let i = 0;
    const blank = (c) => c === 32 || c === 9 || c === 10 || c === 13;
    const skipBlanks = () => {
      while (i < n && blank(text.charCodeAt(i))) i++;
    };
    // The end of the value at `from` when it ends within `limit` characters, else -1.
    const endWithin = (from, limit) => {
      const stop = Math.min(n, from + limit);
      let depth = 0;
      for (let j = from; j < stop; j++) {
        const c = text.charCodeAt(j);
        if (c === 34) {
          for (j++; j < stop; j++) {
            const d = text.charCodeAt(j);
            if (d === 92) j++;
            else if (d === 34) break;
          }
          if (j >= stop) return -1;
          if (depth === 0) return j + 1;
        } else if (c === 91 || c === 123) {
          depth++;
        } else if (c === 93 || c === 125) {
          if (--depth <= 0) return depth === 0 ? j + 1 : j;
        } else if (depth === 0 && (c === 44 || c === 58 || blank(c))) {
          return j;
        }
      }
      return stop === n && depth === 0 ? n : -1;
    };
    const set = (obj, key, value) => {
      if (key === '__proto__') {
        Object.defineProperty(obj, key, { value, writable: true, enumerable: true, configurable: true });
      } else {
        obj[key] = value;
      }
    };
    const expect = (code) => {
      skipBlanks();
      if (text.charCodeAt(i) !== code) throw new SyntaxError('JSON non valido');
      i++;
    };
    // The value at i, parsed; i moves past it. Yields between pieces.
    function* value() {
      skipBlanks();
      const start = i;
      const open = text.charCodeAt(i);
      // A scalar (even a long text) is parsed whole; so is a small container.
      const end = endWithin(start, open === 91 || open === 123 ? PIECE : n);
      if (end >= 0) {
        i = end;
        return JSON.parse(text.slice(start, end));
      }
      if (open !== 91 && open !== 123) throw new SyntaxError('JSON non valido');
      i++;
      skipBlanks();
      if (open === 91) {
        const out = [];
        if (text.charCodeAt(i) === 93) {
          i++;
          return out;
        }
        // Runs of small elements are parsed together, one piece at a time.
        let runStart = -1;
        const flush = (runEnd) => {
          if (runStart < 0) return;
          const part = JSON.parse('[' + text.slice(runStart, runEnd) + ']');
          for (let k = 0; k < part.length; k++) out.push(part[k]);
          runStart = -1;
        };
        for (;;) {
          skipBlanks();
          const at = i;
          const end = endWithin(at, PIECE);
          if (end >= 0) {
            if (runStart < 0) runStart = at;
            i = end;
            if (i - runStart >= PIECE) {
              flush(i);
              yield;
            }
          } else {
            const before = runStart >= 0 ? text.lastIndexOf(',', at) : -1;
            flush(before);
            yield;
            out.push(yield* value());
          }
          skipBlanks();
          const c = text.charCodeAt(i++);
          if (c === 93) {
            flush(i - 1);
            return out;
          }
          if (c !== 44) throw new SyntaxError('JSON non valido');
        }
      }
      if (open === 123) {
        const out = {};
        if (text.charCodeAt(i) === 125) {
          i++;
          return out;
        }
        for (;;) {
          skipBlanks();
          const keyEnd = endWithin(i, n);
          if (text.charCodeAt(i) !== 34 || keyEnd < 0) throw new SyntaxError('JSON non valido');
          const key = JSON.parse(text.slice(i, keyEnd));
          i = keyEnd;
          expect(58);
          set(out, key, yield* value());
          skipBlanks();
          const c = text.charCodeAt(i++);
          if (c === 125) return out;
          if (c !== 44) throw new SyntaxError('JSON non valido');
        }
      }
      throw new SyntaxError('JSON non valido');
    }
    return (function* whole() {
      const result = yield* value();
      skipBlanks();
      if (i !== n) throw new SyntaxError('JSON non valido');
      return result;
    })();
  };
  const nextTask = () =>
    new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        resolve();
      };
      channel.port2.postMessage(null);
    });
  const parseReply = async (text) => {
    if (typeof text !== 'string' || text.length < 1048576) return JSON.parse(text);
    const steps = parseInPieces(text);
    let started = performance.now();
    let step = steps.next();
    while (!step.done) {
      if (performance.now() - started >= 12) {
        await nextTask();
        started = performance.now();
      }
      step = steps.next();
    }
    return step.value;
  };
  const invoke = (cmd, args) => {
    let text;
    try {
      text = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String((e && e.message) || e));
    }
    return post(text).then(
      (reply) =>
        parseReply(reply).then((r) => {
          if (r.ok) return r.value;
          throw r.error;
        }),
      (e) => {
        throw String((e && e.message) || e);
      },
    );
  };
  const bridge = Object.assign()JS" +
                       extra.dump(-1, ' ', false, json::error_handler_t::replace) + R"JS(, {
    invoke,
    listen(event, handler) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return id;
    },
    unlisten(id) {
      listeners.delete(id);
    },
    __emit(event, payload) {
      for (const l of [...listeners.values()]) {
        if (l.event !== event) continue;
        try {
          l.handler({ event, payload });
        } catch (e) {
          console.error(e);
        }
      }
    },
  });
  Object.defineProperty(window, '__TESSARY__', { value: Object.freeze(bridge) });
})();
)JS";
  for (const auto& m : modules_) script += m->user_script();
  return script;
}

void App::create_window() {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", options_.web_profile_dir.c_str(), "base-cache-directory",
      (options_.web_profile_dir + "/cache").c_str(), nullptr);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // One local page: no back-forward or page cache worth keeping.
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web, std::string(kScheme).c_str(), Gtk::on_scheme_request,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web, TRUE);
    g_signal_connect(web, "automation-started", G_CALLBACK(Gtk::on_automation_started), this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                           nullptr);
  g_signal_connect(content, "script-message-with-reply-received::tessary",
                   G_CALLBACK(Gtk::on_message), this);
  std::string origin_pattern = std::string(kOrigin) + "/*";
  const char* allow[] = {origin_pattern.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(
      bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  // The settings go in with the view: the view decides on GPU acceleration when it is created.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  if (prefer_cpu_rendering()) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web,
                                           "user-content-manager", content, "settings", settings,
                                           "is-controlled-by-automation",
                                           static_cast<gboolean>(options_.automation), nullptr));
  g_object_unref(content);
  g_object_unref(web);
  g_object_unref(settings);  // the view keeps its own reference
  if (options_.automation) {
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    g_signal_connect(web_view_, "load-changed", G_CALLBACK(Gtk::on_load_changed), this);
  }
  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(Gtk::on_decide_policy), this);
  g_signal_connect(web_view_, "create", G_CALLBACK(Gtk::on_create), this);
  g_signal_connect(web_view_, "close", G_CALLBACK(Gtk::on_view_close), this);
  g_signal_connect(web_view_, "web-process-terminated", G_CALLBACK(Gtk::on_web_process_terminated),
                   this);

  const WindowConfig& w = context_.window;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, w.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (!context_.icon_png.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(context_.icon_png.data()),
                                context_.icon_png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      gtk_window_set_icon(GTK_WINDOW(window_), gdk_pixbuf_loader_get_pixbuf(loader));
    }
    g_object_unref(loader);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
  install_script_dialogs(web_view_, GTK_WINDOW(window_),
                         {context_.identity.product_name,
                          options_.automation ? options_.test_script_dialog_answer_file : ""});
  g_signal_connect(window_, "delete-event", G_CALLBACK(Gtk::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(Gtk::on_destroy), this);

  std::string url = std::string(kOrigin) + "/" + w.url;
  webkit_web_view_load_uri(web_view_, url.c_str());
}

void App::run(RunEventHandler on_event) {
  on_event_ = std::move(on_event);
  if (prefer_cpu_rendering()) {
    g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, drop_expected_acceleration_notice, nullptr);
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s: cannot open the display\n", context_.identity.product_name.c_str());
    std::exit(1);
  }
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources_.push_back(g_unix_signal_add(sig, Gtk::on_signal, this));
  }
  create_window();
  deliver(RunEvent::Ready);
  gtk_widget_show_all(window_);
  gtk_main();
  web_view_ = nullptr;
  deliver(RunEvent::Exit);
}

void App::exit() {
  if (window_) {
    gtk_window_close(GTK_WINDOW(window_));
  } else if (gtk_main_level() > 0) {
    gtk_main_quit();
  }
}

}  // namespace ts::shell
