#pragma once
// The app's own origin: the scheme its assets are served at, and the test whether an address
// belongs to it.
#include <string>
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

// The address the page is loaded at again after its web process ended: the same page of the own
// origin, without query or fragment, with why it ended in "page-ended" (the page tells the
// reader). Empty for an address of any other origin.
inline std::string page_ended_uri(const char* uri, std::string_view why) {
  if (!is_own_origin(uri)) return {};
  std::string_view text(uri);
  text = text.substr(0, text.find_first_of("?#"));
  std::string address(text);
  if (address.size() == std::string_view(kOrigin).size()) address.push_back('/');
  address.append("?page-ended=").append(why);
  return address;
}

}  // namespace shell
