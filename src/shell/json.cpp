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
  std::string text(buffer, result.ptr);
  // Whole values keep a decimal point so that they read as floating point.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<long long>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<unsigned long long>()) + "`";
    case Json::value_t::number_float: return "floating point `" + shortest_float(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: return "unit";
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
  return {false, 0, invalid_type_text(value, expected)};
}

}  // namespace shell
