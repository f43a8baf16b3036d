#pragma once
// Scripts the shell injects into the main frame before the page's own scripts run.
#include <string>

namespace shell {

// The bridge object `__LECTERN_IPC__`; the token ties every message to this injection.
std::string bridge_page_script(const std::string& token);
// Drag-region presses: a single press moves the window, a double press toggles maximize.
std::string drag_region_page_script();
// Tells the shell when the title under a still pointer changes, so that it hides a stale tooltip.
std::string tooltip_page_script();

}  // namespace shell
