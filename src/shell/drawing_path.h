// How the web view draws: through the engine's accelerated compositing (its default), or without
// it. Chosen once at start from the machine and the environment.
#pragma once

#include <functional>
#include <string>

namespace shell {

enum class DrawingPath {
  engine_default,  // the engine decides: accelerated compositing where it can
  no_compositing,  // every frame painted without accelerated compositing
};

struct DrawingChoice {
  DrawingPath path = DrawingPath::engine_default;
  bool leave_to_engine = false;  // an engine switch is set (and gives the path): the policy is not touched
  std::string reason;            // one line for the log
};

using EnvLookup = std::function<const char*(const char*)>;

// LECTERN_COMPOSITING=on|off forces either path. The engine's own switches
// (WEBKIT_DISABLE_COMPOSITING_MODE, WEBKIT_FORCE_COMPOSITING_MODE) are left to the engine and win
// over everything here. Otherwise a machine with a DRM render node under `dri_folder` keeps the
// engine's default, and one without draws without accelerated compositing: there the engine
// composites through a software rasteriser, which costs about a second at start and a few hundred
// MB, and draws no faster.
DrawingChoice choose_drawing_path(const EnvLookup& env, const std::string& dri_folder = "/dev/dri");

bool has_render_node(const std::string& dri_folder);

}  // namespace shell
