/*
 * Builds the reader's error texts from a JSON value's kind and reads integers within bounds. It
 * also readies raw page JSON for the parser with one non-recursive scan that tracks string state
 * and nesting depth and mends lone surrogate escapes in place.
 */
#include "shell/json.h"

#include "shell/text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace shell {
namespace {

std::string shortest_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  // to_chars without a format gives the shortest text that reads back as the same double. For
  // example 2.0 gives "2", which becomes "2.0" below, while 1e+20 keeps its exponent and is left
  // as it is.
  std::string text(buffer, result.ptr);
  // Whole values keep a decimal point so that they read as floating point.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<long long>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<unsigned long long>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + shortest_float(value.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + debug_quoted(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      return "unit";
  }
  return "unit";
}

std::string invalid_type_text(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

std::string invalid_value_text(const Json& value, std::string_view expected) {
  return "invalid value: " + describe_json_value(value) + ", expected " + std::string(expected);
}

IntegerReading read_json_integer(const Json& value, long long min, long long max, std::string_view expected) {
  if (value.is_number_unsigned()) {
    unsigned long long v = value.get<unsigned long long>();
    if (v > static_cast<unsigned long long>(max)) return {false, 0, invalid_value_text(value, expected)};
    return {true, static_cast<long long>(v), {}};
  }
  if (value.is_number_integer()) {
    long long v = value.get<long long>();
    if (v < min || v > max) return {false, 0, invalid_value_text(value, expected)};
    return {true, v, {}};
  }
  // A float, even a whole one such as 5.0, and any value that is not a number give a type error
  // rather than a value error.
  return {false, 0, invalid_type_text(value, expected)};
}

namespace {

// The code unit of a "\uXXXX" escape that starts at text[at] (the backslash), or -1.
int escaped_unit(const std::string& text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    char c = text[i];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_high_surrogate(int unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(int unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::optional<std::string> bridge_json_text(std::string_view raw, std::size_t max_depth) {
  // Bytes that are not UTF-8 are replaced before the scan, so the scan sees only valid text.
  std::string text = to_valid_utf8(raw);
  std::size_t depth = 0;
  bool in_string = false;
  // Brackets count only outside strings, so a "[" inside a string value adds no depth. A closing
  // bracket at depth zero is ignored, so depth never drops below zero.
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!in_string) {
      if (c == '"')
        in_string = true;
      else if (c == '[' || c == '{') {
        // Depth is checked as it grows, so the text is refused at the first bracket past the
        // limit. With kMaxArgumentDepth that is the 257th nested "[".
        if (++depth > max_depth) return std::nullopt;
      } else if ((c == ']' || c == '}') && depth > 0) {
        --depth;
      }
      continue;
    }
    if (c == '"') {
      in_string = false;
    } else if (c == '\\') {
      int unit = escaped_unit(text, i);
      if (unit < 0) {
        ++i;  // a two-character escape (or a malformed one, which the parser reports)
      } else if (is_high_surrogate(unit) && is_low_surrogate(escaped_unit(text, i + 6))) {
        i += 11;  // a whole pair
      } else {
        // The replacement escape has the same length, so the text is mended in place.
        if (is_high_surrogate(unit) || is_low_surrogate(unit)) text.replace(i + 2, 4, "fffd");
        // Five plus the loop's increment steps over the six characters of one escape.
        i += 5;
      }
    }
  }
  return text;
}

}  // namespace shell
