#pragma once
// JSON as the bridge carries it, and the texts that describe a value that did not have the
// expected kind. Command arguments and the Book reader share these texts.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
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
inline constexpr std::string_view kExpectedBool = "a boolean";
inline constexpr std::string_view kExpectedExactInteger = "an integer of at most 2^53 - 1 in magnitude";

// Reads a JSON integer within [min, max]; the error is the reader's text.
struct IntegerReading {
  bool ok;
  long long value;
  std::string error;
};
IntegerReading read_json_integer(const Json& value, long long min, long long max, std::string_view expected);

// The deepest nesting of arrays and objects that a call's arguments may have. Deeper ones are
// refused before they are built, so that nothing that walks a value recursively (copies, dumps,
// comparisons) can run out of stack.
inline constexpr std::size_t kMaxArgumentDepth = 256;

// Readies the JSON text of a page message for the parser, which refuses what the browser engine
// may write: an escaped UTF-16 surrogate without its partner (from a lone surrogate in a page
// string) becomes the escape of U+FFFD, and bytes that are not UTF-8 become U+FFFD. None when
// arrays and objects nest deeper than max_depth; the scan itself never recurses.
std::optional<std::string> bridge_json_text(std::string_view text, std::size_t max_depth);

}  // namespace shell
