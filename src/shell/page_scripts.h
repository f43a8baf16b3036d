#pragma once
// Scripts the shell injects into the main frame before the page's own scripts run.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/assets.h"

namespace shell {

// The script world of the bridge's own: it alone holds the native message channels.
inline constexpr const char* kBridgeWorld = "lectern-bridge";
// The two halves of the bridge, built with the front end (ui/shell/pageScripts) into its assets.
inline constexpr std::string_view kBridgeWorldScriptKey = "/page-scripts/bridge-world.js";
inline constexpr std::string_view kBridgePageScriptKey = "/page-scripts/bridge-page.js";

// The built script at `key` with each placeholder written in; nothing when the asset is missing or
// a placeholder does not stand in it exactly once.
std::optional<std::string> built_page_script(
    const AssetProvider& assets, std::string_view key,
    const std::vector<std::pair<std::string_view, std::string>>& values);
// Runs in the bridge's world: posts each call the page hands over, with the token that ties every
// message to this injection, and hands the reply back.
std::optional<std::string> bridge_world_script(const AssetProvider& assets, const std::string& token);
// The bridge object `__LECTERN_IPC__` in the page's own world; it holds no channel and no token.
std::optional<std::string> bridge_page_script(const AssetProvider& assets);
// Drag-region presses: a single press moves the window, a double press toggles maximize.
std::string drag_region_page_script();
// Tells the shell when the title under a still pointer changes, so that it hides a stale tooltip.
// Runs in the bridge's world, where its channel is.
std::string tooltip_page_script();

}  // namespace shell
