// The signal path: SIGTERM, SIGINT and SIGHUP close the window as the user would, so the run events
// (and with them the model server's stop) happen on every ordinary end of the program.
#include "shell/shell.h"

#include <glib-unix.h>
#include <csignal>

namespace ts::shell {

struct App::Signals {
  static gboolean on_signal(gpointer data) {
    static_cast<App*>(data)->exit();
    return G_SOURCE_CONTINUE;
  }
};

void App::watch_signals() {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources_.push_back(g_unix_signal_add(sig, Signals::on_signal, this));
  }
}

void App::unwatch_signals() {
  for (unsigned id : signal_sources_) g_source_remove(id);
  signal_sources_.clear();
}

}  // namespace ts::shell
