#pragma once
// JSON as the bridge carries it, and the texts that describe a value that did not have the
// expected kind. Command arguments and the Book reader share these texts.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace shell {

using Json = nlohmann::json;

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const Json& value);

// "invalid type: <description>, expected <expected>"
std::string invalid_type_text(const Json& value, std::string_view expected);
// "invalid value: <description>, expected <expected>"
std::string invalid_value_text(const Json& value, std::string_view expected);

// Expected-kind names used in reader errors.
inline constexpr std::string_view kExpectedString = "a string";
inline constexpr std::string_view kExpectedPath = "path string";
inline constexpr std::string_view kExpectedI32 = "i32";
inline constexpr std::string_view kExpectedI64 = "i64";

// Reads a JSON integer within [min, max]; the error is the reader's text.
struct IntegerReading {
  bool ok;
  long long value;
  std::string error;
};
IntegerReading read_json_integer(const Json& value, long long min, long long max, std::string_view expected);

}  // namespace shell
