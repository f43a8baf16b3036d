#pragma once
// Fatal failures: one report on standard error ("message: debug text"), standard output
// flushed, and the process ends with exit code 101. Nothing is retried.
#include <string_view>

namespace shell {

inline constexpr int kFatalExitCode = 101;

[[noreturn]] void fatal_exit(std::string_view message, std::string_view debug_text);
// For failures that have no error value: the message stands alone.
[[noreturn]] void fatal_exit(std::string_view message);

}  // namespace shell
