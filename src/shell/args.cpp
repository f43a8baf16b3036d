/*
 * Turns the arguments of a page call or a plugin call into typed values, each failure becoming the
 * text built by invalid_args_text. find_argument finds a required key, and find_optional_argument
 * treats a null value like an absent key. The converters check one value's type, and each
 * read_*_argument pairs the lookup with a converter through read_argument_with, which wraps the
 * converter's reason in the full text.
 */
#include "shell/args.h"

namespace shell {

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

// A key holding null still counts as found; only a non-object args or a missing key fails, and the
// reason names the command again, e.g. "invalid args `id` for command `open`: command open missing
// required key id".
Expected<const Json*> find_argument(std::string_view command, const Json& args, std::string_view key) {
  if (args.is_object()) {
    auto it = args.find(std::string(key));
    if (it != args.end()) return &*it;
  }
  std::string reason = "command ";
  reason.append(command).append(" missing required key ").append(key);
  return fail(invalid_args_text(command, key, reason));
}

Expected<const Json*> find_argument(const InvokeRequest& request, std::string_view key) {
  // A bytes payload has no keys, so any keyed lookup on it is refused rather than read as an empty
  // object.
  if (std::holds_alternative<RawBytes>(request.body)) {
    std::string reason = "command ";
    reason.append(request.command)
        .append(" expected a value for key ")
        .append(key)
        .append(" but the IPC call used a bytes payload");
    return fail(invalid_args_text(request.command, key, reason));
  }
  return find_argument(request.command, std::get<Json>(request.body), key);
}

const Json* find_optional_argument(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  // An absent key and a null value both give nullptr, so a caller cannot tell them apart.
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

Expected<std::string> json_text(const Json& value) {
  if (!value.is_string()) return fail(invalid_type_text(value, kExpectedString));
  return value.get<std::string>();
}

Expected<bool> json_bool(const Json& value) {
  if (!value.is_boolean()) return fail(invalid_type_text(value, kExpectedBool));
  return value.get<bool>();
}

Expected<std::int64_t> json_exact_integer(const Json& value) {
  // 2^53 - 1 is 9007199254740991, and the range is symmetric, so -9007199254740991 is the lowest
  // bound passed.
  constexpr long long kLargest = (1LL << 53) - 1;
  auto reading = read_json_integer(value, -kLargest, kLargest, kExpectedExactInteger);
  if (!reading.ok) return fail(reading.error);
  return static_cast<std::int64_t>(reading.value);
}

Expected<std::string> read_text_argument(const InvokeRequest& request, std::string_view key) {
  return read_argument_with<std::string>(request, key, json_text);
}

Expected<std::filesystem::path> read_path_argument(const InvokeRequest& request, std::string_view key) {
  return read_argument_with<std::filesystem::path>(request, key,
                                                   [](const Json& value) -> Expected<std::filesystem::path> {
                                                     // Any string becomes a path; its form is not checked
                                                     // here.
                                                     if (!value.is_string())
                                                       return fail(invalid_type_text(value, kExpectedPath));
                                                     return std::filesystem::path(value.get<std::string>());
                                                   });
}

Expected<std::int32_t> read_int32_argument(const InvokeRequest& request, std::string_view key) {
  return read_argument_with<std::int32_t>(request, key, [](const Json& value) -> Expected<std::int32_t> {
    // The full int32 limits are passed as the accepted range before the narrowing cast.
    auto reading = read_json_integer(value, INT32_MIN, INT32_MAX, kExpectedI32);
    if (!reading.ok) return fail(reading.error);
    return static_cast<std::int32_t>(reading.value);
  });
}

std::string state_not_managed_text(std::string_view command, std::string_view key) {
  std::string text = "state not managed for field `";
  text.append(key)
      .append("` on command `")
      .append(command)
      .append("`. The state must be registered before the command runs");
  return text;
}

}  // namespace shell
