// The window and its web view: the web context with the app's scheme, the page's IPC and bridge,
// the navigation policy that keeps the page on its origin, the GTK window from the configuration,
// and the event loop that runs them until the window closes.
#include "shell/shell.h"

#include "shell/asset_server.h"
#include "shell/render_policy.h"
#include "shell/script_dialog.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

namespace ts::shell {

namespace {

// With GTK's GL switched off for CPU painting, WebKit warns that it disables acceleration: that is
// the intended state, not a fault worth a line on standard error. Every other message passes on.
void drop_expected_acceleration_notice(const gchar* domain, GLogLevelFlags level,
                                       const gchar* message, gpointer) {
  if (message && g_str_has_prefix(message, "Disabled hardware acceleration because GTK failed")) {
    return;
  }
  g_log_default_handler(domain, level, message, nullptr);
}

}  // namespace

bool open_display() {
  static const bool opened = [] {
    if (prefer_cpu_rendering()) {
      g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, drop_expected_acceleration_notice, nullptr);
    }
    return gtk_init_check(nullptr, nullptr) != FALSE;
  }();
  return opened;
}

struct App::Window {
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
    // The web view goes with its window: nothing may reach it from now on.
    app->web_view_ = nullptr;
    app->replies_->view = nullptr;
    gtk_main_quit();
  }

  static void on_view_close(WebKitWebView*, gpointer data) { static_cast<App*>(data)->exit(); }

  // A reload (after the web process ended) must not be handed what was meant for the first load.
  static void on_first_load_finished(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* app = static_cast<App*>(data);
    if (event != WEBKIT_LOAD_FINISHED || app->page_loaded_) return;
    app->page_loaded_ = true;
    app->deliver(RunEvent::PageLoaded);
    app->refresh_bridge_script();
  }

  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer) {
    std::fprintf(stderr, "web process ended (%s); reloading the page\n",
                 reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
    // A page that came with its load is not reloaded after a crash: it is asked for again, over
    // the scheme.
    const gchar* uri = webkit_web_view_get_uri(view);
    if (uri && is_app_uri(uri)) {
      webkit_web_view_load_uri(view, uri);
    } else {
      webkit_web_view_reload(view);
    }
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
};

void App::create_web_view() {
  WebKitWebContext* web = nullptr;
  if (options_.web_profile_dir.empty()) {
    web = webkit_web_context_new_ephemeral();
  } else {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", options_.web_profile_dir.c_str(), "base-cache-directory",
        (options_.web_profile_dir + "/cache").c_str(), nullptr);
    web = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
  }
  // One local page: no back-forward or page cache worth keeping.
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  serve_scheme(web);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web, TRUE);
    g_signal_connect(web, "automation-started", G_CALLBACK(Window::on_automation_started), this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  connect_ipc(content);

  // The settings go in with the view: the view decides on GPU acceleration when it is created.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  if (prefer_cpu_rendering()) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  web_view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager",
                                   content, "settings", settings, "is-controlled-by-automation",
                                   static_cast<gboolean>(options_.automation), nullptr));
  replies_->view = web_view_;
  g_object_unref(content);
  g_object_unref(web);
  g_object_unref(settings);  // the view keeps its own reference
  if (options_.automation) {
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    g_signal_connect(web_view_, "load-changed", G_CALLBACK(Window::on_load_changed), this);
  }
  g_signal_connect(web_view_, "load-changed", G_CALLBACK(Window::on_first_load_finished), this);
  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(Window::on_decide_policy), this);
  g_signal_connect(web_view_, "create", G_CALLBACK(Window::on_create), this);
  g_signal_connect(web_view_, "close", G_CALLBACK(Window::on_view_close), this);
  g_signal_connect(web_view_, "web-process-terminated",
                   G_CALLBACK(Window::on_web_process_terminated), this);
}

void App::create_window() {
  create_web_view();
  const WindowConfig& w = context_.window;
  // The web process starts with the load and takes longest of all to be ready: it is asked for
  // first, and the window is built while it starts. Nothing of the page can run before the event
  // loop does, so every handler below is in place by then.
  // The document itself goes with the load, its policy in a <meta> element: asked for over the
  // scheme, it waited on this thread, which is busy drawing the window's first frame just when the
  // web process asks. The page's other files, and a reload, still come over the scheme.
  std::string url = std::string(kOrigin) + "/" + w.url;
  const AssetServer server(context_.assets, csp_header_);
  if (auto document = server.document_with_policy("/" + w.url)) {
    webkit_web_view_load_html(web_view_, document->c_str(), url.c_str());
  } else {
    webkit_web_view_load_uri(web_view_, url.c_str());
  }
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
  g_signal_connect(window_, "delete-event", G_CALLBACK(Window::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(Window::on_destroy), this);
}

void App::run(RunEventHandler on_event) {
  on_event_ = std::move(on_event);
  if (!open_display()) {
    std::fprintf(stderr, "%s: cannot open the display\n", context_.identity.product_name.c_str());
    std::exit(1);
  }
  watch_signals();
  create_window();
  deliver(RunEvent::Ready);
  gtk_widget_show_all(window_);
  gtk_main();
  web_view_ = nullptr;
  replies_->view = nullptr;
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
