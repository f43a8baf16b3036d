#pragma once
#include "shell/app.h"

namespace lib {

// Opens the library database and registers its one pool under both state types.
shell::Expected<void> setup_application(shell::App& app);

// Configures the window shell, builds the context on its own thread and runs the application.
void run_application(int argc, char** argv);

// The process entry's main routine: runs the application, flushes, gives the exit code.
int process_entry(int argc, char** argv);

}  // namespace lib
