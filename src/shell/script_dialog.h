// The page's script dialogs (alert, confirm, prompt, leave-page confirmation) shown as the
// application's own dialogs: modal over the main window, titled with the product name, with the
// buttons "Annulla" and "OK" ("OK" alone for an alert), and never the page's address, which the
// web view's default dialog puts in its title. Installed by the shell when it creates the window.
#pragma once

#include <string>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace ts::shell {

struct ScriptDialogOptions {
  std::string title;  // the product name
  // End-to-end tests only (with automation): a file naming the button to press ("OK" or
  // "Annulla"). Each dialog is then built and shown, described on standard output as one line
  // "tessary: script dialog " followed by JSON {type, title, message, buttons, value}, and answered
  // with that button before the page's script goes on.
  std::string test_answer_file;
};

// Answers every `script-dialog` of `view` with a dialog over `parent`; the page waits for it
// while the window's event loop runs on.
void install_script_dialogs(WebKitWebView* view, GtkWindow* parent, ScriptDialogOptions options);

}  // namespace ts::shell
