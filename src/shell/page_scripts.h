#pragma once
// Scripts the shell injects into the main frame before the page's own scripts run.
#include <string>

namespace shell {

// The script world of the bridge's own: it alone holds the native message channels.
inline constexpr const char* kBridgeWorld = "lectern-bridge";
// The document events that carry a call from the page to the bridge's world, and its reply back.
inline constexpr const char* kBridgeCallEvent = "lectern-bridge-call";
inline constexpr const char* kBridgeReplyEvent = "lectern-bridge-reply";

// Runs in the bridge's world: posts each call the page hands over, with the token that ties every
// message to this injection, and hands the reply back.
std::string bridge_world_script(const std::string& token);
// The bridge object `__LECTERN_IPC__` in the page's own world; it holds no channel and no token.
std::string bridge_page_script();
// Drag-region presses: a single press moves the window, a double press toggles maximize.
std::string drag_region_page_script();
// Tells the shell when the title under a still pointer changes, so that it hides a stale tooltip.
// Runs in the bridge's world, where its channel is.
std::string tooltip_page_script();

}  // namespace shell
