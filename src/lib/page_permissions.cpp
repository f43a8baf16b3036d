/*
 * Builds the single permission set the shell checks commands against. Each plugin name in the
 * table is paired with every one of its command names to form a key "plugin:<plugin>|<command>",
 * and every key receives the same grant: local pages in windows matching "main". It then adds a
 * URL scope for the opener plugin and an empty scope for the file-system plugin.
 */
#include "lib/page_permissions.h"

#include <string>
#include <utility>
#include <vector>

namespace lib {

namespace {

using Commands = std::vector<const char*>;

// Plugin names paired with their allowed commands. Every pair becomes its own map key, so the
// order here has no effect, and a name listed twice only overwrites the same grant.
const std::pair<const char*, Commands> kAllowed[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version",
      "version"}},
    {"deep-link", {"get_current"}},
    {"dialog", {"ask", "confirm", "message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs",
     {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "scope-app-index", "scope-app-recursive"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {// the default group
      "available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
      "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
      "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
      "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
      "primary_monitor", "scale_factor", "theme", "title",
      // granted one by one
      "close", "maximize", "minimize", "set_fullscreen", "set_theme", "start_dragging", "toggle_maximize"}},
};

}  // namespace

shell::PagePermissions build_page_permissions() {
  shell::PagePermissions permissions;
  // One grant is copied to every key, so a change here applies to every allowed command at once.
  shell::CommandGrant grant;
  grant.local_pages = true;
  grant.window_patterns = {"main"};
  for (const auto& [plugin, commands] : kAllowed)
    for (const char* command : commands)
      permissions.allow_table[std::string("plugin:") + plugin + "|" + command] = {grant};

  shell::ScopeLists opener;
  // Each allowed value is a single url pattern, so only mailto, tel, http and https targets pass
  // the opener scope.
  for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"})
    opener.allow_values.push_back({{"url", url}});
  // The fs entry exists but holds a default, empty ScopeLists.
  permissions.global_scopes["fs"] = {};
  permissions.global_scopes["opener"] = std::move(opener);
  return permissions;
}

}  // namespace lib
