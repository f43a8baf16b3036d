#pragma once
// Everything the window shell must know about the application before it starts.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/assets.h"
#include "shell/json.h"
#include "shell/permissions.h"

namespace shell {

struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::string title = "app";
  int width = 800;
  int height = 600;
  bool decorations = true;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
  bool drag_drop_enabled = true;
  bool incognito = false;
};

struct ShellConfig {
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::optional<std::string> development_url;
  std::optional<std::string> frontend_folder;
  bool bundle_active = false;
  std::vector<std::string> bundle_icons;
  std::map<std::string, Json> plugins;
  // Sent with every page (HTML) response, with that page's inline-script hashes added.
  std::optional<std::string> content_security_policy;
};

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// An encoded picture (PNG) compiled into the program, referred to in place.
struct IconImage {
  const std::uint8_t* png = nullptr;
  std::size_t size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct AppContext {
  ShellConfig config;
  PackageInfo package;
  std::optional<IconImage> app_icon;
  IconImage default_window_icon;
  PagePermissions permissions;
  std::shared_ptr<const AssetProvider> assets;
  std::optional<std::vector<std::string>> plugin_scripts;
};

}  // namespace shell
