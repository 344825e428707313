// The desktop shell: one GTK window with a WebKitGTK web view showing the embedded page at the
// app's own origin (tessary://localhost/), an IPC channel from the page to named commands with
// exactly one reply per request, events to the page, and page modules (dialog, fs, http, os, ...)
// that handle "<module>.<command>" requests under the permission table of the Context.
//
// Use: a Builder registers shared state, modules and the application's command handler; build()
// initialises the modules in registration order; App::run() runs the GTK main loop until the window
// closes or SIGTERM, SIGINT or SIGHUP arrives, delivering run events to the modules, then to the
// caller's callback.
#pragma once

#include "base/ipc.h"
#include "base/result.h"
#include "shell/context.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace ts::shell {

inline constexpr std::string_view kScheme = "tessary";
inline constexpr std::string_view kOrigin = "tessary://localhost";

// True for a URI of the app's own origin (the origin itself, or followed by a path, query or
// fragment).
bool is_app_uri(std::string_view uri);

enum class RunEvent {
  Ready,          // the loop is about to run; the window exists
  PageLoaded,     // the page's first load has finished (what was handed to it alone is withdrawn)
  ExitRequested,  // the window is closing (or a termination signal arrived)
  Exit,           // the loop has ended: the final event
};

class App;

// Opens GTK's display; later calls answer as the first did. The program may call it before it
// builds its App, so that start-up work of its own runs while GTK starts; App::run calls it too.
// Main thread only.
bool open_display();

// A page module. Its commands are "<name>.<command>"; the shell checks the permission table
// before handing a request over.
class Module {
 public:
  virtual ~Module() = default;
  virtual std::string name() const = 0;
  // Called once by Builder::build, in registration order; a failure fails the build.
  virtual Status init(App&) { return {}; }
  // Handles one permitted request; false when the module has no such command. The request's reply
  // must be answered (now or later, from any thread) when this returns true.
  virtual bool handle(std::string_view command, IpcRequest& request) = 0;
  // JavaScript run in the page at document start, before any page script (not subject to the CSP).
  virtual std::string user_script() const { return {}; }
  // Properties merged into the page's bridge global (window.__TESSARY__), e.g. synchronous values.
  virtual nlohmann::json bridge_properties() const { return nlohmann::json::object(); }
  virtual void on_event(App&, RunEvent) {}
  // Serves "tessary://localhost/__tessary/<name>/<rest>" requests of the page, for modules that
  // stream data to it; nullopt when `rest` is unknown.
  struct Stream {
    int fd = -1;  // read end; ownership passes to the shell
    std::string mime = "application/octet-stream";
  };
  virtual std::optional<Stream> open_stream(std::string_view) { return std::nullopt; }
};

struct Options {
  // Lets WebKitWebDriver drive the window (the "--automation" command-line flag).
  bool automation = false;
  // Test-only answer of the folder dialog: a file holding the path to answer (empty: cancel).
  // Honoured only together with `automation`.
  std::string test_dialog_answer_file;
  // Test-only answer of the page's script dialogs: a file naming the button to press (see
  // script_dialog.h). Honoured only together with `automation`.
  std::string test_script_dialog_answer_file;
  // Directory of the web view's own data (its profile); empty: kept in memory only.
  std::string web_profile_dir;
};

using InvokeHandler = std::function<bool(IpcRequest&)>;
using RunEventHandler = std::function<void(App&, RunEvent)>;

class Builder {
 public:
  Builder();
  ~Builder();

  template <typename T>
  Builder& manage(std::shared_ptr<T> state) {
    add_state(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(state)));
    return *this;
  }
  Builder& module(std::unique_ptr<Module> m);
  Builder& invoke_handler(InvokeHandler handler);
  Builder& options(Options options);

  // Creates the application and initialises the modules in registration order.
  Result<std::unique_ptr<App>> build(Context context);

 private:
  void add_state(std::type_index type, std::shared_ptr<void> state);
  std::unique_ptr<App> app_;
};

class App {
 public:
  ~App();

  template <typename T>
  T& state() {
    return *static_cast<T*>(find_state(std::type_index(typeid(T))));
  }
  template <typename M>
  M* module(std::string_view name) {
    return dynamic_cast<M*>(find_module(name));
  }

  const Context& context() const { return context_; }
  const Options& options() const { return options_; }

  // Runs the event loop until the window closes. Returns after the Exit event.
  void run(RunEventHandler on_event);
  // Closes the window: the same path as the user closing it. GTK thread only.
  void exit();

  // Sends an application-wide event to the page. Any thread.
  void emit(const std::string& event, const std::string& json_payload);
  // Handles one IPC message of the page ({"cmd": name, "args": {...}}). Used by the web view's
  // message handler and by tests.
  void dispatch(IpcRequest request);

  GtkWidget* window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }

 private:
  friend class Builder;
  App();
  void* find_state(std::type_index type) const;
  Module* find_module(std::string_view name) const;
  void deliver(RunEvent event);
  // window.cpp: the window, its web view and the event loop.
  void create_window();
  void create_web_view();
  // scheme.cpp: the app's own scheme and what it serves.
  void serve_scheme(WebKitWebContext* web);
  // ipc.cpp: the page's messages, their replies, the bridge and the events.
  void connect_ipc(WebKitUserContentManager* content);
  void add_bridge_script(WebKitUserContentManager* content) const;
  // After the first load: the bridge script again, with the modules' properties as they are now.
  void refresh_bridge_script();
  std::string bridge_script() const;
  // signals.cpp: termination signals close the window.
  void watch_signals();
  void unwatch_signals();

  // The GTK and WebKit signal handlers of each concern, in the file named above.
  struct Window;
  struct Scheme;
  struct Ipc;
  struct Signals;
  friend struct Window;
  friend struct Scheme;
  friend struct Ipc;
  friend struct Signals;

  // Where the page's replies and events go (ipc.cpp): the web view while it lives, read and cleared
  // on the GTK thread only. Replies still pending share it, so that a late one finds the view gone
  // rather than freed.
  struct ReplyRoute {
    WebKitWebView* view = nullptr;
  };

  Context context_;
  Options options_;
  std::shared_ptr<ReplyRoute> replies_ = std::make_shared<ReplyRoute>();
  std::map<std::type_index, std::shared_ptr<void>> state_;
  std::vector<std::unique_ptr<Module>> modules_;
  InvokeHandler invoke_handler_;
  RunEventHandler on_event_;
  std::string csp_header_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  bool exit_delivered_ = false;
  bool page_loaded_ = false;
  std::vector<unsigned> signal_sources_;
};

}  // namespace ts::shell
