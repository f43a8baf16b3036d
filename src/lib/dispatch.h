#pragma once
#include <string>

#include "shell/invoke.h"

namespace lib {

// Picks one of the program's eleven commands by its exact name and runs it inline or as a task.
// Returns false (without answering) for any other name; the shell then answers "not found".
bool dispatch_invoke(shell::InvokeRequest& request);
bool invoke_handler_entry(shell::InvokeRequest request);

// "Hello, <name>! ..." for the trivial `greet` command.
std::string greeting_for(const std::string& name);

}  // namespace lib
