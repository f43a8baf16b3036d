/*
 * Fills bundled script assets with values and supplies two inline page scripts. The bridge world
 * script gets the token and the bridge page script gets the depth limit. The drag script turns
 * presses on marked elements into window commands. The tooltip script tells the native side when
 * the title under a still pointer changes.
 */
#include "shell/page_scripts.h"

#include <cstdint>

#include "shell/json.h"

namespace shell {

namespace {

constexpr std::string_view kTokenPlaceholder = "__LECTERN_BRIDGE_TOKEN__";
constexpr std::string_view kDepthPlaceholder = "__LECTERN_MAX_DEPTH__";

}  // namespace

std::optional<std::string> built_page_script(
    const AssetProvider& assets, std::string_view key,
    const std::vector<std::pair<std::string_view, std::string>>& values) {
  std::optional<std::vector<std::uint8_t>> bytes = assets.lookup_asset(key);
  if (!bytes) return std::nullopt;
  std::string script(bytes->begin(), bytes->end());
  for (const auto& [placeholder, value] : values) {
    std::size_t at = script.find(placeholder);
    // A placeholder must occur exactly once. If it is missing or repeated, the whole script is
    // refused rather than shipped half-filled; for example, two copies of the token placeholder
    // give nullopt.
    if (at == std::string::npos || script.find(placeholder, at + 1) != std::string::npos) return std::nullopt;
    script.replace(at, placeholder.size(), value);
  }
  return script;
}

std::optional<std::string> bridge_world_script(const AssetProvider& assets, const std::string& token) {
  return built_page_script(assets, kBridgeWorldScriptKey, {{kTokenPlaceholder, token}});
}

std::optional<std::string> bridge_page_script(const AssetProvider& assets) {
  // The page side gets the same limit the native scan uses, written as the decimal text "256".
  return built_page_script(assets, kBridgePageScriptKey,
                           {{kDepthPlaceholder, std::to_string(kMaxArgumentDepth)}});
}

// The listener runs in the capture phase and does nothing until __LECTERN_IPC__ exists. Because
// event.detail counts the presses of a run, presses 1 and 3 start a drag while presses 2 and 4
// toggle maximize.
std::string drag_region_page_script() {
  return R"JS((() => {
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !window.__LECTERN_IPC__) return;
    // Only the element under the pointer counts: a child without the mark (a title, a button)
    // neither moves nor maximizes the window.
    const target = event.target instanceof Element ? event.target : null;
    if (!target || !target.hasAttribute('data-drag-region')) return;
    event.preventDefault();
    // A single press lets the window follow the pointer once it moves with the button held;
    // the second press of a double press toggles maximize instead. The engine can count a
    // double press soon after another on as its third and fourth presses: every second press
    // of a run toggles.
    const command = event.detail >= 2 && event.detail % 2 === 0 ? 'internal_toggle_maximize' : 'start_dragging';
    window.__LECTERN_IPC__.invoke('plugin:window|' + command, { label: 'main' }).catch(() => {});
  }, true);
})();)JS";
}

// The script remembers the pointer position and the title last seen under it. When nodes or title
// attributes change, it looks again at the same point at most once per animation frame, and posts
// 0 to lecternTooltip if the title differs. A mouseout without relatedTarget means the pointer
// left, which stops the checks.
std::string tooltip_page_script() {
  return R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.lecternTooltip;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  // The title the engine last saw under the pointer, and where the pointer was.
  let x = null;
  let y = null;
  let seen = '';
  let queued = false;
  const titleOf = (node) => {
    const element = node instanceof Element ? node : node && node.parentElement;
    const holder = element && element.closest('[title]');
    return holder ? holder.getAttribute('title') : '';
  };
  document.addEventListener('mousemove', (event) => {
    x = event.clientX;
    y = event.clientY;
    seen = titleOf(event.target);
  }, { capture: true, passive: true });
  window.addEventListener('mouseout', (event) => {
    if (!event.relatedTarget) x = y = null;
  }, { capture: true, passive: true });
  // Once a frame at most, after the page changed: is the title under the pointer another one now?
  const check = () => {
    queued = false;
    if (x === null) return;
    const now = titleOf(document.elementFromPoint(x, y));
    if (now === seen) return;
    seen = now;
    post(0);
  };
  new MutationObserver(() => {
    if (queued) return;
    queued = true;
    requestAnimationFrame(check);
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['title'] });
})();)JS";
}

}  // namespace shell
