#pragma once
// Small helpers of the native commands: progress lines, operating-system error texts, ids.
#include <string>
#include <string_view>

#include "shell/text.h"

namespace library {

using shell::debug_quoted;
using shell::os_error_text;
using shell::print_line;

// A random UUID version 4, lower-case hyphenated.
std::string new_uuid_v4();

// The system calls take a path up to its first NUL byte: a path holding one would name another
// file, so it is refused with this text.
inline constexpr const char* kNulInPathText = "file name contained an unexpected NUL byte";
inline bool has_nul_byte(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

}  // namespace library
