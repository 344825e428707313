#include "app/run.h"

#include "app/context.h"
#include "app/embedded.h"
#include "commands/backend.h"
#include "platform/dirs.h"
#include "platform/runtime.h"
#include "shell/app_host.h"
#include "shell/modules/dialog_module.h"
#include "shell/modules/downloads_module.h"
#include "shell/modules/fs_module.h"
#include "shell/modules/http_module.h"
#include "shell/modules/opener_module.h"
#include "shell/modules/os_module.h"
#include "shell/modules/path_module.h"
#include "shell/modules/persisted_scope_module.h"
#include "shell/modules/storage_module.h"
#include "shell/render_policy.h"

#include "platform/process.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string_view>

namespace ts::app {
namespace {

constexpr size_t kContextThreadStack = 8 * 1024 * 1024;

// The page's start waits for the runtime check's probe of the default model server before the
// splash can go; the HTTP module asks it while the window is still being made, so the answer is
// there when the page looks for it (the page's own request for it, DEFAULT_ENDPOINT + "/health"
// in runtime/llama-client.js, must stay the same URL to take it).
constexpr const char* kStartHealthUrl = "http://127.0.0.1:8080/health";

shell::Options parse_options(int argc, char** argv, const shell::WebProfile& profile) {
  shell::Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
  }
  if (options.automation) {
    if (const char* answer = std::getenv("TESSARY_TEST_DIALOG_ANSWER_FILE")) {
      options.test_dialog_answer_file = answer;
    }
    if (const char* answer = std::getenv("TESSARY_TEST_SCRIPT_DIALOG_ANSWER_FILE")) {
      options.test_script_dialog_answer_file = answer;
    }
  }
  options.web_profile_dir = profile.dir.string();
  return options;
}

// build_context runs on a thread of its own with an 8 MiB stack; the caller waits for it.
shell::Context build_context_on_thread() {
  Result<shell::Context> result = fail("not run");
  const Status ran =
      run_with_stack(kContextThreadStack, [&result] { result = build_context(embedded_bundle()); });
  if (!ran) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", ran.error().c_str());
    std::exit(1);
  }
  if (!result) {
    std::fprintf(stderr, "the generated application context failed during its creation: %s\n",
                 result.error().c_str());
    std::exit(101);
  }
  return std::move(result).value();
}

}  // namespace

void on_run_event(shell::App& app, shell::RunEvent event) {
  if (event != shell::RunEvent::Exit) return;
  app.state<commands::Backend>().shutdown();
}

void run(int argc, char** argv, commands::ModelSettings model_settings) {
  // Writes to a closed pipe (an aborted HTTP body) must fail with EPIPE, not end the process.
  ignore_broken_pipes();
  // Decided while the process has one thread: it may set GTK's environment.
  shell::prefer_cpu_rendering();

  const shell::AppDirs dirs = shell::AppDirs::from_environment();
  static Runtime runtime;

  // Before the web view exists: it must not open a profile that cannot be written. The check
  // writes to the disk and GTK takes as long to open the display: the two run side by side.
  std::future<shell::WebProfile> profile_checked =
      std::async(std::launch::async, [&dirs, temporary_root = shell::session_root()] {
        return shell::prepare_web_profile(dirs, temporary_root);
      });
  const bool display = shell::open_display();
  shell::WebProfile profile = profile_checked.get();
  shell::Builder builder;
  builder.options(parse_options(argc, argv, profile));

  auto fs = std::make_unique<shell::FsModule>(runtime, dirs);
  static shell::AppHost host(*fs, dirs);
  auto backend = std::make_shared<commands::Backend>(host, runtime, std::move(model_settings));
  builder.manage(backend);

  builder.module(std::make_unique<shell::PathModule>())
      .module(std::make_unique<shell::DialogModule>())
      .module(std::move(fs))
      .module(std::make_unique<shell::PersistedScopeModule>(dirs.roaming_data, &runtime))
      .module(std::make_unique<shell::HttpModule>(dirs.cookie_file(), kStartHealthUrl))
      .module(std::make_unique<shell::OsModule>())
      .module(std::make_unique<shell::OpenerModule>())
      .module(std::make_unique<shell::DownloadsModule>())
      .module(
          std::make_unique<shell::StorageModule>(runtime, std::move(profile), dirs.web_profile()));
  builder.invoke_handler([backend](IpcRequest& request) { return backend->dispatch(request); });

  shell::Context context = build_context_on_thread();
  if (!display) {
    std::fprintf(stderr, "%s: cannot open the display\n", context.identity.product_name.c_str());
    std::exit(1);
  }
  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "error while building Tessary: %s\n", app.error().c_str());
    std::exit(1);
  }
  host.attach(**app);
  (*app)->run(on_run_event);

  // Tasks still running (a download, a hash) are abandoned: the process ends here, as it would
  // after closing any window.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

}  // namespace ts::app
