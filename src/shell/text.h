#pragma once
// Small text helpers shared by the shell and the commands.
#include <string>
#include <string_view>

namespace shell {

// One line on standard output, written in one piece and flushed.
void print_line(std::string_view line);
// "No such file or directory (os error 2)"
std::string os_error_text(int code);
// The text between double quotes with quotes, reverse solidi and control characters escaped.
std::string debug_quoted(std::string_view text);
bool is_valid_utf8(std::string_view text);
// Replaces bytes that do not form valid UTF-8 with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace shell
