#pragma once
// The page's permissions: the allow table of plugin command keys, the plugins' global scopes and
// the access check the bridge applies to every "plugin:" call.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

struct CommandGrant {
  bool local_pages = true;                   // false would mean a remote origin with a URL pattern
  std::string remote_url_pattern;            // only for remote grants
  std::vector<std::string> window_patterns;  // wildcard patterns over window labels
  std::vector<std::string> view_patterns;    // wildcard patterns over view labels
  std::optional<std::uint64_t> scope_number;
};

struct ScopeLists {
  std::vector<nlohmann::json> allow_values;
  std::vector<nlohmann::json> deny_values;
};

struct PagePermissions {
  bool checks_own_commands = false;
  std::map<std::string, std::vector<CommandGrant>> allow_table;
  std::map<std::string, std::vector<CommandGrant>> deny_table;
  std::map<std::uint64_t, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists> global_scopes;
};

struct CallOrigin {
  std::string window_label;
  std::string view_label;
  bool local_page;  // the page is at the application's own origin
  std::string page_url;
};

// Allowed: the grants kept for the call; refused: the rejection text.
struct AccessDecision {
  bool allowed;
  std::vector<CommandGrant> grants;
  std::string rejection;
};

// A call is checked when its name begins with "plugin:" (or when own commands are checked too).
bool is_checked_call(const PagePermissions& permissions, std::string_view name);
AccessDecision check_access(const PagePermissions& permissions, std::string_view name,
                            const CallOrigin& origin);

// "*" matches any run of characters, "/" included; everything else matches itself.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace shell
