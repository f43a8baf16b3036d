#include "shell/text.h"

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

bool is_valid_utf8(std::string_view text) {
  return to_valid_utf8(text).size() == text.size();
}

std::string to_valid_utf8(std::string_view bytes) {
  // Valid runs are copied whole; only a byte that starts no valid sequence is replaced. Page
  // messages and stored texts run to megabytes, so the scan skips ASCII without branching on
  // sequence lengths.
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0, n = bytes.size(), run = 0;
  while (i < n) {
    while (i < n && s[i] < 0x80) ++i;
    if (i == n) break;
    unsigned char c = s[i];
    std::size_t length = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool valid = length > 0 && i + length <= n;
    for (std::size_t k = 1; valid && k < length; ++k) valid = (s[i + k] & 0xC0) == 0x80;
    if (valid && length == 2) valid = c >= 0xC2;
    if (valid && length == 3) {
      unsigned cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      valid = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
    }
    if (valid && length == 4) {
      unsigned cp =
          ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
      valid = cp >= 0x10000 && cp <= 0x10FFFF;
    }
    if (valid) {
      i += length;
    } else {
      out.append(bytes.substr(run, i - run));
      out += "\xEF\xBF\xBD";
      run = ++i;
    }
  }
  out.append(bytes.substr(run));
  return out;
}

}  // namespace shell
