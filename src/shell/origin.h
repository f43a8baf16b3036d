#pragma once
// The app's own origin: the scheme its assets are served at, and the test whether an address
// belongs to it.
#include <string_view>

namespace shell {

inline constexpr const char* kScheme = "app";
inline constexpr const char* kOrigin = "app://lectern";

inline bool is_own_origin(const char* uri) {
  if (!uri) return false;
  std::string_view text(uri);
  std::string_view origin(kOrigin);
  return text.substr(0, origin.size()) == origin &&
         (text.size() == origin.size() || text[origin.size()] == '/');
}

}  // namespace shell
