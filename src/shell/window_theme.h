#pragma once
// The window's own look before the page exists: the page tells the shell its theme whenever it
// changes, the shell keeps it in the app-data folder, and at the next start the window and the
// view are painted in it from their first frame.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

namespace shell {

enum class WindowTheme { light, dark };

// "dark" or "light"; anything else is no theme.
std::optional<WindowTheme> parse_window_theme(std::string_view text);
// The theme kept in `folder`, or nothing when none is kept (or the file is not one of ours).
std::optional<WindowTheme> read_window_theme(const std::string& folder);
// Keeps the theme in `folder`, replacing the kept one whole; false when it could not be written.
bool write_window_theme(const std::string& folder, WindowTheme theme);
// Paints the window and its view in the theme's background until the page paints its own.
void apply_window_theme(GtkWindow* window, WebKitWebView* view, WindowTheme theme);

}  // namespace shell
