#include "shell/window_theme.h"

#include <glib/gstdio.h>

namespace shell {
namespace {

constexpr const char* kFileName = "window-theme";
constexpr const char* kProviderKey = "lectern-window-theme";
// The page's own backgrounds: the dark theme's paper, and the light theme's.
constexpr GdkRGBA kDarkPaper = {0x14 / 255.0, 0x12 / 255.0, 0x12 / 255.0, 1.0};
constexpr GdkRGBA kLightPaper = {0xF7 / 255.0, 0xF5 / 255.0, 0xF0 / 255.0, 1.0};

std::string theme_path(const std::string& folder) {
  return folder + "/" + kFileName;
}

}  // namespace

std::optional<WindowTheme> parse_window_theme(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text == "dark") return WindowTheme::dark;
  if (text == "light") return WindowTheme::light;
  return std::nullopt;
}

std::optional<WindowTheme> read_window_theme(const std::string& folder) {
  gchar* contents = nullptr;
  gsize length = 0;
  // A kept theme is a word; a larger file is not ours and is not read whole.
  GStatBuf status;
  std::string path = theme_path(folder);
  if (g_stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > 64)
    return std::nullopt;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return std::nullopt;
  std::optional<WindowTheme> theme = parse_window_theme(std::string_view(contents, length));
  g_free(contents);
  return theme;
}

bool write_window_theme(const std::string& folder, WindowTheme theme) {
  if (read_window_theme(folder) == theme) return true;
  const char* text = theme == WindowTheme::dark ? "dark\n" : "light\n";
  // Written beside and moved into place, so that a kill mid-write leaves the old theme or the new.
  return g_file_set_contents(theme_path(folder).c_str(), text, -1, nullptr);
}

void apply_window_theme(GtkWindow* window, WebKitWebView* view, WindowTheme theme) {
  const bool dark = theme == WindowTheme::dark;
  if (view) webkit_web_view_set_background_color(view, dark ? &kDarkPaper : &kLightPaper);
  if (!window) return;
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window));
  auto* provider = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(window), kProviderKey));
  if (!provider) {
    provider = gtk_css_provider_new();
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_set_data_full(G_OBJECT(window), kProviderKey, provider, g_object_unref);
  }
  gtk_css_provider_load_from_data(
      provider, dark ? "window { background-color: #141212; }" : "window { background-color: #F7F5F0; }", -1,
      nullptr);
}

}  // namespace shell
