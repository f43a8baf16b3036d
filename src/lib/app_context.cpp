/*
 * Builds the application context from fixed values and build-time generated data: one frameless
 * main window, the development address and front-end folder, bundle icons, the deep-link plugin's
 * scheme, the asset provider, package details, the window icon and the page permissions. It throws
 * std::invalid_argument if the development address fails check_url or if kVersion does not parse.
 */
#include "lib/app_context.h"

#include <regex>
#include <stdexcept>

#include "lib/page_permissions.h"

// Generated at build time from the front-end build and the icons.
shell::AssetTable lectern_assets_table();
// These come from the generated asset build; the two icon symbols mark the start and the end of
// the embedded image.
std::vector<shell::ScriptHash> lectern_assets_script_hashes();
shell::PageScriptHashes lectern_assets_page_script_hashes();
const char* lectern_assets_content_policy();
extern "C" const std::uint8_t lectern_window_icon_png[];
extern "C" const std::uint8_t lectern_window_icon_png_end[];

namespace lib {

namespace {

void check_url(const std::string& url) {
  static const std::regex pattern(R"(^[a-z][a-z0-9+.-]*://[^/\s]+(/\S*)?$)");
  if (!std::regex_match(url, pattern)) throw std::invalid_argument("relative URL without a base: " + url);
}

}  // namespace

shell::AppContext build_app_context() {
  shell::AppContext context;
  auto& config = context.config;
  config.name = kProductName;
  config.version = kVersion;
  config.identifier = kIdentifier;

  shell::WindowConfig main;
  main.label = "main";
  main.create = true;
  main.url = "index.html";
  main.title = "Lectern";
  main.width = 1440;
  main.height = 900;
  main.decorations = false;
  main.drag_drop_enabled = true;
  main.incognito = false;
  // The window list has this single window.
  config.windows = {main};

  std::string development_url = "http://localhost:1420/";
  check_url(development_url);
  config.development_url = development_url;
  config.frontend_folder = "../dist";
  config.bundle_active = true;
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  // The nested initializer gives the plugin, under "desktop", the one URL scheme "lectern".
  config.plugins["deep-link"] = {{"desktop", {{"schemes", {"lectern"}}}}};

  context.assets = std::make_shared<shell::AssetProvider>(
      lectern_assets_table(), lectern_assets_script_hashes(), lectern_assets_page_script_hashes());
  // The front-end build writes the page policy from its build settings (the service addresses).
  config.content_security_policy = lectern_assets_content_policy();

  context.package.name = kProductName;
  // Throws if kVersion is not in major.minor.patch form.
  context.package.version = parse_semantic_version(kVersion);
  context.package.authors = "vantrel";
  context.package.description = "A private reading room";
  context.package.package_name = "lectern";

  context.default_window_icon = {
      lectern_window_icon_png,
      static_cast<std::size_t>(lectern_window_icon_png_end - lectern_window_icon_png), 128, 128};
  context.permissions = build_page_permissions();
  return context;
}

}  // namespace lib
