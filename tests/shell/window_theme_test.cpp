/*
 * Tests that a theme written into a folder reads back, and that reading gives no theme when
 * nothing is kept or the file holds anything other than one exact lowercase theme word, with an
 * optional line ending.
 */
#include "shell/window_theme.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "test_support.h"

namespace {

using shell::WindowTheme;

TEST(WindowTheme, KeptThemeReadsBackAndAnythingElseIsNone) {
  testing_support::TempFolder folder;
  const std::string path = folder.file("window-theme");
  EXPECT_EQ(shell::read_window_theme(folder.path().string()), std::nullopt) << "nothing kept yet";
  // Writing dark again after light shows each write replaces the earlier contents.
  for (WindowTheme theme : {WindowTheme::dark, WindowTheme::light, WindowTheme::dark}) {
    ASSERT_TRUE(shell::write_window_theme(folder.path().string(), theme));
    EXPECT_EQ(shell::read_window_theme(folder.path().string()), theme);
  }
  struct Case {
    std::string contents;
    std::optional<WindowTheme> theme;
  };
  const Case cases[] = {{"dark", WindowTheme::dark}, {"light\r\n", WindowTheme::light},
                        {"Dark\n", std::nullopt},    {"dark light", std::nullopt},
                        {"", std::nullopt},          {std::string(4096, 'x'), std::nullopt}};
  for (const auto& c : cases) {
    // Writes the raw file directly, so reading sees exactly these bytes.
    std::ofstream(path, std::ios::trunc) << c.contents;
    EXPECT_EQ(shell::read_window_theme(folder.path().string()), c.theme) << c.contents.substr(0, 20);
  }
  // Writing into a folder that was never created reports failure.
  EXPECT_FALSE(shell::write_window_theme(folder.file("no-such-folder"), WindowTheme::dark));
}

}  // namespace
