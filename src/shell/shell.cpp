// The application object: the builder, the registries of shared state and page modules, and the run
// events delivered to the modules, then to the program.
#include "shell/shell.h"

#include <cstdio>
#include <cstdlib>

namespace ts::shell {

// Exit is delivered at most once, however many paths reach it; other events pass every time.
// Modules see each event in registration order, before the program's callback.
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
  // Each type can be registered once, since state is looked up by type alone; a second
  // registration aborts.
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
  // Fails before any module is initialised.
  if (app_->context_.bridge_script.empty()) return fail("the page bridge is not embedded");
  app_->csp_header_ = app_->context_.csp.render(app_->context_.script_hashes);
  // The first module to fail stops the build. Later modules are never initialised, and the App
  // stays with the Builder and is destroyed with it.
  for (auto& m : app_->modules_) {
    if (auto s = m->init(*app_); !s) return fail("module " + m->name() + ": " + s.error());
  }
  // Moves the App out, so a Builder builds only once.
  return std::move(app_);
}

App::App() = default;

App::~App() {
  unwatch_signals();
}

// An unregistered type aborts rather than returning null, which lets state<T>() hand back a
// reference.
void* App::find_state(std::type_index type) const {
  auto it = state_.find(type);
  if (it == state_.end()) {
    std::fprintf(stderr, "state not registered: %s\n", type.name());
    std::abort();
  }
  return it->second.get();
}

// A linear search by name; the first module with that name wins.
Module* App::find_module(std::string_view name) const {
  for (const auto& m : modules_) {
    if (m->name() == name) return m.get();
  }
  return nullptr;
}

}  // namespace ts::shell
