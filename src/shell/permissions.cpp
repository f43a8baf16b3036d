/*
 * Decides whether a page may make a bridge call. is_checked_call picks out the calls that need a
 * grant. check_access then looks up the full call name in the deny table first and in the allow
 * table second, keeping only grants whose origin rules fit the calling page. A matching deny
 * refuses the call even where a grant would allow it. An allowed decision carries copies of the
 * matching grants.
 */
#include "shell/permissions.h"

namespace shell {

bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Iterative glob with backtracking to the last star.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  // On a mismatch after a star, the star swallows one more character and matching resumes just
  // past it. Example: "a*c" over "abxc" retries at "x", then at "c", which matches, so the result
  // is true.
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_checked_call(const PagePermissions& permissions, std::string_view name) {
  return name.substr(0, 7) == "plugin:" || permissions.checks_own_commands;
}

namespace {

bool grant_matches(const CommandGrant& grant, const CallOrigin& origin) {
  // A grant fits only pages of its own kind, and a remote grant also needs its URL pattern to
  // match. After that, one view or window pattern must match, so a grant with neither list fits no
  // caller.
  if (grant.local_pages != origin.local_page) return false;
  if (!grant.local_pages && !wildcard_match(grant.remote_url_pattern, origin.page_url)) return false;
  for (const auto& pattern : grant.view_patterns)
    if (wildcard_match(pattern, origin.view_label)) return true;
  for (const auto& pattern : grant.window_patterns)
    if (wildcard_match(pattern, origin.window_label)) return true;
  return false;
}

std::vector<CommandGrant> matching(const std::map<std::string, std::vector<CommandGrant>>& table,
                                   std::string_view name, const CallOrigin& origin) {
  std::vector<CommandGrant> kept;
  auto it = table.find(std::string(name));
  if (it == table.end()) return kept;
  for (const auto& grant : it->second)
    if (grant_matches(grant, origin)) kept.push_back(grant);
  return kept;
}

std::string not_allowed(std::string_view name) {
  std::string text = "Command ";
  text.append(name).append(" not allowed by ACL");
  return text;
}

}  // namespace

AccessDecision check_access(const PagePermissions& permissions, std::string_view name,
                            const CallOrigin& origin) {
  // Unchecked calls pass with no grants and no rejection text.
  if (!is_checked_call(permissions, name)) return {true, {}, {}};
  if (!matching(permissions.deny_table, name, origin).empty()) return {false, {}, not_allowed(name)};
  auto grants = matching(permissions.allow_table, name, origin);
  if (grants.empty()) return {false, {}, not_allowed(name)};
  return {true, std::move(grants), {}};
}

}  // namespace shell
