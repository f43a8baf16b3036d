#include "shell/text.h"

#include <glib.h>

#include <cstdio>
#include <cstring>

namespace shell {

void print_line(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  // One write per line: stdio locks the stream per call, so lines never interleave.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string os_error_text(int code) {
  char buffer[256];
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
          out += buffer;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

namespace {

// GLib counts a NUL byte as invalid UTF-8; here it is a character like any other (a JSON "\u0000"
// reads as one, and stored texts keep it), so GLib checks and repairs the text between NULs.
template <typename Part>
void for_each_nul_separated(std::string_view text, Part part) {
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\0', start);
    if (!part(text.substr(start, end == std::string_view::npos ? end : end - start))) return;
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

bool glib_valid(std::string_view part) {
  return g_utf8_validate(part.data(), static_cast<gssize>(part.size()), nullptr) != 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  bool valid = true;
  for_each_nul_separated(text, [&](std::string_view part) { return valid = glib_valid(part); });
  return valid;
}

std::string to_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  bool first = true;
  for_each_nul_separated(bytes, [&](std::string_view part) {
    // Each byte that starts no valid sequence becomes one U+FFFD.
    gchar* valid = g_utf8_make_valid(part.data(), static_cast<gssize>(part.size()));
    if (first) {
      out = valid;  // sized once, for the usual text of one part
      first = false;
    } else {
      out.append(1, '\0').append(valid);
    }
    g_free(valid);
    return true;
  });
  return out;
}

}  // namespace shell
