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

}  // namespace library
