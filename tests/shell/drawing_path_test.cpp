/*
 * Checks choose_drawing_path, which decides from environment variables and the contents of a
 * device folder whether the web engine composites, and whether that choice is left to the engine.
 * Each case passes a temporary folder as the device directory and a map as the environment.
 */
#include "shell/drawing_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;

// A folder named by its label and the process id, emptied before use and removed on destruction;
// each entry becomes a one-line file.
struct DriFolder {
  fs::path path;
  DriFolder(const char* label, std::initializer_list<const char*> entries) {
    path =
        fs::temp_directory_path() / (std::string("lectern-dri-") + label + "-" + std::to_string(::getpid()));
    fs::remove_all(path);
    fs::create_directories(path);
    for (const char* entry : entries) std::ofstream(path / entry).put('\n');
  }
  ~DriFolder() { fs::remove_all(path); }
};

// Unset names give nullptr. The map is moved into the closure, so the returned pointers stay valid
// as long as the lookup does.
shell::EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> const char* {
    auto it = values.find(name);
    return it == values.end() ? nullptr : it->second.c_str();
  };
}

// The rules in order: a non-empty engine switch wins over everything and sets leave_to_engine;
// next comes LECTERN_COMPOSITING set to on or off, where an empty value counts as unset; otherwise
// a render node selects the engine default, and a card alone or no folder at all turns compositing
// off.
TEST(DrawingPath, FollowsTheMachineOverridesAndTheEnginesSwitches) {
  DriFolder gpu("gpu", {"card0", "renderD128"});
  DriFolder card_only("card", {"card0"});
  const std::string missing = (fs::temp_directory_path() / "lectern-no-such-dri").string();
  struct Case {
    const char* what;
    std::string dri;
    std::map<std::string, std::string> env;
    shell::DrawingPath path;
    bool leave_to_engine;
  };
  const Case cases[] = {
      {"render node", gpu.path.string(), {}, shell::DrawingPath::engine_default, false},
      {"a card but no render node", card_only.path.string(), {}, shell::DrawingPath::no_compositing, false},
      {"no /dev/dri at all", missing, {}, shell::DrawingPath::no_compositing, false},
      {"forced on without a GPU",
       missing,
       {{"LECTERN_COMPOSITING", "on"}},
       shell::DrawingPath::engine_default,
       false},
      {"forced off with a GPU",
       gpu.path.string(),
       {{"LECTERN_COMPOSITING", "off"}},
       shell::DrawingPath::no_compositing,
       false},
      {"an unknown value",
       missing,
       {{"LECTERN_COMPOSITING", "yes"}},
       shell::DrawingPath::no_compositing,
       false},
      {"empty value",
       gpu.path.string(),
       {{"LECTERN_COMPOSITING", ""}},
       shell::DrawingPath::engine_default,
       false},
      {"engine switch off",
       gpu.path.string(),
       {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}},
       shell::DrawingPath::no_compositing,
       true},
      {"engine switch off beats ours",
       gpu.path.string(),
       {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}, {"LECTERN_COMPOSITING", "on"}},
       shell::DrawingPath::no_compositing,
       true},
      {"engine switch beats ours",
       missing,
       {{"WEBKIT_FORCE_COMPOSITING_MODE", "1"}, {"LECTERN_COMPOSITING", "off"}},
       shell::DrawingPath::engine_default,
       true},
      {"an empty engine switch is not set",
       missing,
       {{"WEBKIT_DISABLE_COMPOSITING_MODE", ""}},
       shell::DrawingPath::no_compositing,
       false},
  };
  for (const auto& c : cases) {
    auto choice = shell::choose_drawing_path(env_of(c.env), c.dri);
    EXPECT_EQ(choice.path, c.path) << c.what;
    EXPECT_EQ(choice.leave_to_engine, c.leave_to_engine) << c.what;
    EXPECT_FALSE(choice.reason.empty()) << c.what;
  }
  // The reason given for an unknown value says it is neither on nor off.
  EXPECT_NE(shell::choose_drawing_path(env_of({{"LECTERN_COMPOSITING", "yes"}}), missing)
                .reason.find("neither on nor off"),
            std::string::npos);
}

}  // namespace
