/*
 * Answers WebKit's script dialogs with GTK message dialogs over the main window.
 * install_script_dialogs connects on_script_dialog with an Installed copy of the options, which is
 * freed with the connection. Each request gets a modal dialog and a heap Shown that holds a
 * reference to the request. A response reaches on_response, which answers and destroys the dialog.
 * Destruction by any path reaches on_destroy, which answers as cancelled if still unanswered,
 * drops the reference and frees Shown. With a test answer file, a timeout prints a description of
 * the dialog and presses the named button.
 */
#include "shell/script_dialog.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace ts::shell {

namespace {

// Button labels; answer_for_test picks the button by comparing the answer file with exactly these
// texts.
constexpr const char* kCancel = "Annulla";
constexpr const char* kOk = "OK";

// Lives as long as the signal connection; parent is the window every dialog is modal over.
struct Installed {
  GtkWindow* parent;
  ScriptDialogOptions options;
};

// One dialog on screen: the page's request, answered exactly once.
struct Shown {
  WebKitScriptDialog* request;
  GtkWidget* dialog;
  GtkWidget* entry;  // the prompt's text field, else null
  // Set by the first answer, so on_destroy after on_response does not answer the request a second
  // time.
  bool answered = false;
};

// Confirm dialogs take ok as their result. A prompt gets the entry's text only on OK. An alert
// only needs closing, which lets the page's script go on.
void answer(Shown* shown, bool ok) {
  if (shown->answered) return;
  shown->answered = true;
  WebKitScriptDialog* request = shown->request;
  switch (webkit_script_dialog_get_dialog_type(request)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(request, ok);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Without a text the page's prompt() gives null, as for a cancelled dialog.
      if (ok)
        webkit_script_dialog_prompt_set_text(request, gtk_entry_get_text(GTK_ENTRY(shown->entry)));
      break;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      break;
  }
  webkit_script_dialog_close(request);
}

// Any response other than GTK_RESPONSE_OK, such as closing the dialog's window, counts as cancel.
// The destroy then reaches on_destroy, which frees Shown.
void on_response(GtkDialog* dialog, gint response, gpointer data) {
  answer(static_cast<Shown*>(data), response == GTK_RESPONSE_OK);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The dialog may also go with its window (the application closing): the page is then answered as
// if cancelled, so that nothing waits for it.
void on_destroy(GtkWidget*, gpointer data) {
  auto* shown = static_cast<Shown*>(data);
  answer(shown, false);
  // Drops the reference taken when the dialog was built. After this, neither Shown nor the request
  // may be touched.
  webkit_script_dialog_unref(shown->request);
  delete shown;
}

// Names for the test description; "?" covers a value outside the four known types.
const char* type_name(WebKitScriptDialogType type) {
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      return "alert";
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      return "confirm";
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      return "prompt";
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      return "beforeunload";
  }
  return "?";
}

// Tests see the dialog as it was built, read back from its widgets, and press the named button.
void answer_for_test(Shown* shown, const std::string& answer_file) {
  std::ifstream in(answer_file);
  std::stringstream buf;
  buf << in.rdbuf();
  std::string press = buf.str();
  while (!press.empty() && (press.back() == '\n' || press.back() == '\r')) press.pop_back();

  GtkDialog* dialog = GTK_DIALOG(shown->dialog);
  gchar* message = nullptr;
  // The message dialog's "text" property comes back as a copy, freed below.
  g_object_get(shown->dialog, "text", &message, nullptr);
  nlohmann::json description = {
      {"type", type_name(webkit_script_dialog_get_dialog_type(shown->request))},
      {"title",
       gtk_window_get_title(GTK_WINDOW(dialog)) ? gtk_window_get_title(GTK_WINDOW(dialog)) : ""},
      {"message", message ? message : ""},
      {"buttons", nlohmann::json::array()},
      {"value", shown->entry ? gtk_entry_get_text(GTK_ENTRY(shown->entry)) : ""}};
  g_free(message);
  gint press_response = GTK_RESPONSE_CANCEL;
  // Buttons are listed Cancel then OK; an alert has no Cancel and skips it. A file that matches no
  // label, such as an empty one, presses Cancel.
  for (gint response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK}) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
    if (!button) continue;
    const char* label = gtk_button_get_label(GTK_BUTTON(button));
    description["buttons"].push_back(label ? label : "");
    if (label && press == label) press_response = response;
  }
  std::printf("tessary: script dialog %s\n",
              description.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  std::fflush(stdout);
  // Goes through on_response exactly as a real click does.
  gtk_dialog_response(dialog, press_response);
}

// Returning TRUE tells WebKit the request is handled here, so its default dialog is not shown. The
// page waits until answer closes the request.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* request, gpointer data) {
  auto* installed = static_cast<Installed*>(data);

  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
  GtkWidget* dialog = gtk_message_dialog_new(
      installed->parent,
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
      GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(request));
  gtk_window_set_title(GTK_WINDOW(dialog), installed->options.title.c_str());
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT)
    gtk_dialog_add_button(GTK_DIALOG(dialog), kCancel, GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), kOk, GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

  // The request is referenced because the dialog outlives this handler. The entry stays null
  // unless the dialog is a prompt.
  auto* shown = new Shown{webkit_script_dialog_ref(request), dialog, nullptr};
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    shown->entry = gtk_entry_new();
    const char* initial = webkit_script_dialog_prompt_get_default_text(request);
    gtk_entry_set_text(GTK_ENTRY(shown->entry), initial ? initial : "");
    // Enter in the field triggers the default response, OK.
    gtk_entry_set_activates_default(GTK_ENTRY(shown->entry), TRUE);
    gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))),
                     shown->entry, FALSE, FALSE, 0);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), shown);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), shown);
  gtk_widget_show_all(dialog);
  if (!installed->options.test_answer_file.empty()) {
    // Pressed once the dialog has had its turn on screen, unless it is gone by then.
    struct Later {
      GtkWidget* dialog;
      Shown* shown;
      std::string file;
    };
    auto* later = new Later{dialog, shown, installed->options.test_answer_file};
    // The weak pointer is nulled if the dialog is destroyed before the timeout fires. The timeout
    // then only frees Later.
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&later->dialog));
    g_timeout_add(
        100,
        [](gpointer data) -> gboolean {
          auto* later = static_cast<Later*>(data);
          if (later->dialog) {
            // Removed before Later is freed, so the dialog's destruction does not write into freed
            // memory.
            g_object_remove_weak_pointer(G_OBJECT(later->dialog),
                                         reinterpret_cast<gpointer*>(&later->dialog));
            answer_for_test(later->shown, later->file);
          }
          delete later;
          return G_SOURCE_REMOVE;
        },
        later);
  }
  return TRUE;
}

}  // namespace

// Installed is owned by the connection: the closure's destroy notify deletes it when the handler
// is disconnected or the view goes away.
void install_script_dialogs(WebKitWebView* view, GtkWindow* parent, ScriptDialogOptions options) {
  auto* installed = new Installed{parent, std::move(options)};
  g_signal_connect_data(
      view, "script-dialog", G_CALLBACK(on_script_dialog), installed,
      [](gpointer data, GClosure*) { delete static_cast<Installed*>(data); },
      static_cast<GConnectFlags>(0));
}

}  // namespace ts::shell
