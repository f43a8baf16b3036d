#pragma once
// Argument readers: each reads one argument of a call by its key and converts it, or yields the
// rejection text "invalid args `key` for command `name`: reason".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/expected.h"
#include "shell/invoke.h"

namespace shell {

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);

// Finds the raw JSON value under key, or the full rejection text (missing key, bytes body).
Expected<const Json*> find_argument(const InvokeRequest& request, std::string_view key);
// The same over a plugin call's JSON arguments.
Expected<const Json*> find_argument(std::string_view command, const Json& args, std::string_view key);
// The value under key, or null when the key is absent or holds null (an optional argument).
const Json* find_optional_argument(const Json& args, std::string_view key);

// Converters of one JSON value; the error is the reason part of the rejection text.
Expected<std::string> json_text(const Json& value);
Expected<bool> json_bool(const Json& value);
// An integer that a page's number holds exactly: at most 2^53 - 1 in magnitude.
Expected<std::int64_t> json_exact_integer(const Json& value);

// Reads the value under key with a converter whose error is the reason part of the text.
template <class T>
Expected<T> read_argument_with(const InvokeRequest& request, std::string_view key,
                               const std::function<Expected<T>(const Json&)>& convert) {
  auto found = find_argument(request, key);
  if (!found) return fail(found.error());
  auto converted = convert(**found);
  if (!converted) return fail(invalid_args_text(request.command, key, converted.error()));
  return std::move(converted).value();
}

// Reads the value under key of a plugin call's arguments with a converter.
template <class T>
Expected<T> read_argument_with(std::string_view command, const Json& args, std::string_view key,
                               const std::function<Expected<T>(const Json&)>& convert) {
  auto found = find_argument(command, args, key);
  if (!found) return fail(found.error());
  auto converted = convert(**found);
  if (!converted) return fail(invalid_args_text(command, key, converted.error()));
  return std::move(converted).value();
}

// An optional argument: absent or null gives no value; anything else must convert.
template <class T>
Expected<std::optional<T>> read_optional_argument_with(
    std::string_view command, const Json& args, std::string_view key,
    const std::function<Expected<T>(const Json&)>& convert) {
  const Json* found = find_optional_argument(args, key);
  if (!found) return std::optional<T>();
  auto converted = convert(*found);
  if (!converted) return fail(invalid_args_text(command, key, converted.error()));
  return std::optional<T>(std::move(converted).value());
}

Expected<std::string> read_text_argument(const InvokeRequest& request, std::string_view key);
Expected<std::filesystem::path> read_path_argument(const InvokeRequest& request, std::string_view key);
Expected<std::int32_t> read_int32_argument(const InvokeRequest& request, std::string_view key);

std::string state_not_managed_text(std::string_view command, std::string_view key);

// Managed state of type T under its argument key (never read from the body).
template <class T>
Expected<std::shared_ptr<const T>> read_state_argument(const InvokeRequest& request, std::string_view key) {
  std::shared_ptr<const T> value = request.app ? request.app->state().template get<T>() : nullptr;
  if (!value) return fail(state_not_managed_text(request.command, key));
  return value;
}

}  // namespace shell
