// The program's start and end: run() assembles the application on the shell and runs its window
// until it closes; on_run_event() has the back end stop the model server on the final exit event.
#pragma once

#include "commands/backend.h"
#include "shell/shell.h"

namespace ts::app {

// Command line: "--automation" lets WebKitWebDriver drive the window (end-to-end tests); only then
// is the test answer of the folder dialog (TESSARY_TEST_DIALOG_ANSWER_FILE) honoured.
// `model_settings` is compiled into each program: the shipped one keeps the defaults (the real
// catalogue and hub).
[[noreturn]] void run(int argc, char** argv, commands::ModelSettings model_settings = {});

void on_run_event(shell::App& app, shell::RunEvent event);

}  // namespace ts::app
