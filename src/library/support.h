#pragma once
// Small helpers of the native commands: progress lines, operating-system error texts, ids.
#include <string>
#include <string_view>

namespace library {

// One whole line on standard output; a failed write is ignored.
void print_line(std::string_view line);

// The system's message for the code, then "(os error N)".
std::string os_error_text(int code);

// The text in quotation marks with backslashes, quotation marks and control characters
// escaped, as a debug rendering of a text.
std::string debug_quoted(std::string_view text);

// A random UUID version 4, lower-case hyphenated.
std::string new_uuid_v4();

}  // namespace library
