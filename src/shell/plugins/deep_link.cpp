/*
 * Keeps the link that launched the program. At setup the deep-link plugin reads its declared
 * schemes from the config, runs the program's arguments through deep_link_from_arguments and emits
 * the link if one was found. It then answers `get_current` from that stored value for the rest of
 * the run.
 */
#include <glib.h>

#include "shell/plugins/plugins.h"

namespace shell::plugins {

std::optional<std::string> deep_link_from_arguments(const std::vector<std::string>& arguments,
                                                    const std::vector<std::string>& schemes) {
  if (arguments.size() != 1) return std::nullopt;
  const std::string& candidate = arguments.front();
  GUri* uri = g_uri_parse(candidate.c_str(), G_URI_FLAGS_NONE, nullptr);
  // Text that fails to parse as a URI gives nothing.
  if (!uri) return std::nullopt;
  std::string scheme = g_uri_get_scheme(uri);
  g_uri_unref(uri);
  for (const auto& declared : schemes)
    if (g_ascii_strcasecmp(declared.c_str(), scheme.c_str()) == 0) return candidate;
  return std::nullopt;
}

namespace {

class DeepLink : public Plugin {
 public:
  std::string name() const override { return "deep-link"; }

  void setup(App& app) override {
    std::vector<std::string> schemes;
    const auto& plugins = app.context().config.plugins;
    if (auto it = plugins.find("deep-link"); it != plugins.end()) {
      const Json& settings = it->second;
      // Non-string entries are skipped. Without this setting the scheme list stays empty and no
      // argument is ever kept.
      if (settings.contains("desktop") && settings["desktop"].contains("schemes"))
        for (const auto& scheme : settings["desktop"]["schemes"])
          if (scheme.is_string()) schemes.push_back(scheme.get<std::string>());
    }
    current_ = deep_link_from_arguments(app.arguments(), schemes);
    // Emitted before the page exists, as the platform does; the page does not act on it.
    if (current_) app.emit("deep-link://new-url", Json::array({*current_}));
  }

  bool handle(PluginCall& call) override {
    if (call.command != "get_current") return false;
    // The reply is a one-element array, or null when no link was kept.
    call.responder.resolve(current_ ? Json::array({*current_}) : Json());
    return true;
  }

 private:
  std::optional<std::string> current_;
};

}  // namespace

std::unique_ptr<Plugin> make_deep_link() {
  return std::make_unique<DeepLink>();
}

}  // namespace shell::plugins
