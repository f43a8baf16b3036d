/*
 * Picks the web view's drawing path in a fixed order: the engine's own environment switches first,
 * then LECTERN_COMPOSITING, then whether the machine has a DRM render node. Each result carries a
 * one-line reason for the log.
 */
#include "shell/drawing_path.h"

#include <filesystem>

namespace shell {

bool has_render_node(const std::string& dri_folder) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(dri_folder, error), end; !error && it != end;
       it.increment(error)) {
    // rfind at position 0 is a prefix test, so a name such as renderD128 matches and card0 does
    // not. A missing or unreadable folder sets the error and ends the loop, which counts as no
    // render node.
    if (it->path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

namespace {
DrawingChoice machine_choice(const std::string& dri_folder) {
  if (has_render_node(dri_folder))
    return {DrawingPath::engine_default, false, "a GPU render node: accelerated compositing"};
  return {DrawingPath::no_compositing, false, "no GPU render node: no accelerated compositing"};
}
}  // namespace

DrawingChoice choose_drawing_path(const EnvLookup& env, const std::string& dri_folder) {
  // The disable switch is read first, so when both engine switches are set the result is
  // no_compositing. An empty value counts as unset.
  if (const char* off = env("WEBKIT_DISABLE_COMPOSITING_MODE"); off && *off) {
    return {DrawingPath::no_compositing, true,
            "WEBKIT_DISABLE_COMPOSITING_MODE is set: the engine's own switch decides"};
  }
  if (const char* on = env("WEBKIT_FORCE_COMPOSITING_MODE"); on && *on) {
    return {DrawingPath::engine_default, true,
            "WEBKIT_FORCE_COMPOSITING_MODE is set: the engine's own switch decides"};
  }
  const char* forced = env("LECTERN_COMPOSITING");
  std::string value = forced ? forced : "";
  if (value == "on")
    return {DrawingPath::engine_default, false, "LECTERN_COMPOSITING=on: accelerated compositing"};
  if (value == "off")
    return {DrawingPath::no_compositing, false, "LECTERN_COMPOSITING=off: no accelerated compositing"};
  DrawingChoice choice = machine_choice(dri_folder);
  // Anything else is the machine's own choice, and the log says the value was not understood.
  if (!value.empty())
    choice.reason = "LECTERN_COMPOSITING=" + value + " is neither on nor off; " + choice.reason;
  return choice;
}

}  // namespace shell
