/*
 * Writes one fatal report line to standard error and ends the process at once with kFatalExitCode.
 */
#include "shell/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace shell {

void fatal_exit(std::string_view message, std::string_view debug_text) {
  std::string line(message);
  line.append(": ").append(debug_text).push_back('\n');
  // _Exit skips atexit handlers and need not flush stdio buffers, so both streams are flushed by
  // hand before it.
  std::fflush(stdout);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(kFatalExitCode);
}

void fatal_exit(std::string_view message) {
  std::string line(message);
  line.push_back('\n');
  std::fflush(stdout);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(kFatalExitCode);
}

}  // namespace shell
