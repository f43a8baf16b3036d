#pragma once
#include <functional>

#include "shell/context.h"

namespace lib {

inline constexpr const char* kProductName = "Lectern";
inline constexpr const char* kVersion = "0.1.0";
inline constexpr const char* kIdentifier = "com.vantrel.archive";

// The whole application context; throws only when a build constant fails to parse.
shell::AppContext build_app_context();

// "0.1.0" -> {0, 1, 0}; throws std::invalid_argument with the parse error otherwise.
shell::SemanticVersion parse_semantic_version(const std::string& text);

// Runs build on a thread of its own with an 8 MiB stack and joins it. A failure on that thread
// is reported there, then one more line follows and the process ends with exit code 101.
shell::AppContext build_context_on_thread(const std::function<shell::AppContext()>& build);

}  // namespace lib
