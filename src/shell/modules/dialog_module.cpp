/*
 * Answers the page's "open" picker command, either with a native GTK file chooser or, under
 * automation with an answer file, with that file's content as the one chosen path. Both routes end
 * in answer, which normalizes each chosen path, grants it to the fs module's scope with a kind
 * taken from the directory and recursive options, and then resolves the reply. The native dialog
 * answers later: a heap Pending carries the options, reply and dialog into the response handler,
 * which answers, releases the dialog and frees the Pending.
 */
#include "shell/modules/dialog_module.h"

#include "shell/modules/fs_module.h"

#include <gtk/gtk.h>

#include <fstream>
#include <sstream>

namespace ts::shell {

using nlohmann::json;

namespace {

// A key that is missing or not a boolean gives the fallback.
bool flag(const json& options, const char* key, bool fallback) {
  auto it = options.find(key);
  return it != options.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// A key that is missing or not a string gives an empty string.
std::string text(const json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Allocated in handle and deleted by the dialog's response handler once it has answered.
struct Pending {
  DialogModule* module;
  json options;
  Reply reply;
  GtkFileChooserNative* dialog;
};

}  // namespace

Status DialogModule::init(App& app) {
  app_ = &app;
  return {};
}

// Paths that normalize_absolute refuses are dropped. Directory false grants a File, directory with
// recursive grants Recursive, and directory alone grants Flat. Without an fs module, nothing is
// granted but the paths are still returned.
void DialogModule::answer(const json& options, const std::vector<std::string>& chosen,
                          Reply reply) {
  const bool directory = flag(options, "directory", false);
  const bool recursive = flag(options, "recursive", false);
  auto* fs = app_->module<FsModule>("fs");
  json paths = json::array();
  for (const auto& path : chosen) {
    auto normalized = normalize_absolute(path);
    if (!normalized) continue;
    GrantKind kind = !directory  ? GrantKind::File
                     : recursive ? GrantKind::Recursive
                                 : GrantKind::Flat;
    if (fs) {
      // Both the path as chosen and its resolved form: the scope checks both.
      fs->scope().grants().allow({*normalized, kind});
      if (auto real = resolve_real_path(*normalized); real && *real != *normalized) {
        fs->scope().grants().allow({*real, kind});
      }
    }
    paths.push_back(*normalized);
  }
  // No surviving path, as after a cancel, gives null; "multiple" gives a JSON array, and otherwise
  // the first path is returned as a JSON string.
  if (paths.empty()) return reply.resolve("null");
  if (flag(options, "multiple", false)) return reply.resolve(paths.dump());
  reply.resolve(paths[0].dump());
}

bool DialogModule::handle(std::string_view command, IpcRequest& request) {
  if (command != "open") return false;
  // A missing or non-object "options" is treated as an empty object.
  json options = request.args.value("options", json::object());
  if (!options.is_object()) options = json::object();

  const Options& app_options = app_->options();
  if (app_options.automation && !app_options.test_dialog_answer_file.empty()) {
    // End-to-end tests answer the dialog through a file instead of a person.
    std::ifstream in(app_options.test_dialog_answer_file);
    std::stringstream buf;
    buf << in.rdbuf();
    std::string path = buf.str();
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    std::vector<std::string> chosen;
    if (!path.empty()) chosen.push_back(path);
    answer(options, chosen, std::move(request.reply));
    return true;
  }

  const bool directory = flag(options, "directory", false);
  std::string title = text(options, "title");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), GTK_WINDOW(app_->window()),
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Apri",
      "_Annulla");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, flag(options, "multiple", false));
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (std::string start = text(options, "defaultPath"); !start.empty()) {
    gtk_file_chooser_set_current_folder(chooser, start.c_str());
  }
  auto* pending = new Pending{this, std::move(options), std::move(request.reply), dialog};
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer data) {
                     auto* p = static_cast<Pending*>(data);
                     std::vector<std::string> chosen;
                     // Only an accept yields file names, and any other response answers null; each
                     // name and the list are freed after copying.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* f = files; f; f = f->next) {
                         chosen.emplace_back(static_cast<char*>(f->data));
                         g_free(f->data);
                       }
                       g_slist_free(files);
                     }
                     p->module->answer(p->options, chosen, std::move(p->reply));
                     // Drops the reference that gtk_file_chooser_native_new returned.
                     g_object_unref(p->dialog);
                     delete p;
                   }),
                   pending);
  // handle returns true at once, and the reply comes later from the response handler.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return true;
}

}  // namespace ts::shell
