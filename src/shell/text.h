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
// Whether the text is valid UTF-8; a NUL byte counts as a character.
bool is_valid_utf8(std::string_view text);
// Replaces each byte that starts no valid UTF-8 sequence with one U+FFFD; NUL bytes are kept.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace shell
