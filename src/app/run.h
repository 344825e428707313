// The program's start and end: run() assembles the application on the shell and runs its window
// until it closes; on_run_event() stops the model server on the final exit event.
#pragma once

#include "shell/shell.h"

namespace ts::app {

// Command line: "--automation" lets WebKitWebDriver drive the window (end-to-end tests); only then is
// the test answer of the folder dialog (TESSARY_TEST_DIALOG_ANSWER_FILE) honoured.
[[noreturn]] void run(int argc, char** argv);

void on_run_event(shell::App& app, shell::RunEvent event);

}  // namespace ts::app
