#include <gio/gio.h>

#include "shell/permissions.h"
#include "shell/plugins/plugins.h"

namespace shell::plugins {
namespace {

const char* kLinkScript = R"JS((() => {
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  document.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const target = event.target instanceof Element ? event.target.closest('a') : null;
    if (!target || !target.href) return;
    if (!(target.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try { url = new URL(target.href, location.href); } catch { return; }
    if (!schemes.includes(url.protocol) || !window.__LECTERN_IPC__) return;
    event.preventDefault();
    window.__LECTERN_IPC__.invoke('plugin:opener|open_url', { url: url.href }).catch((e) => console.error(e));
  }, false);
})();)JS";

class Opener : public Plugin {
 public:
  std::string name() const override { return "opener"; }
  std::string page_script() const override { return kLinkScript; }

  bool handle(PluginCall& call) override {
    if (call.command == "open_url") {
      open_url(call);
      return true;
    }
    if (call.command == "reveal_item_in_dir") {
      call.responder.reject("revealing files is not supported");
      return true;
    }
    return false;
  }

 private:
  void open_url(PluginCall& call) {
    if (!call.args.is_object() || !call.args.contains("url") || !call.args["url"].is_string()) {
      call.responder.reject("invalid args `url` for command `open_url`: command open_url missing required key url");
      return;
    }
    std::string url = call.args["url"].get<std::string>();
    bool names_application = call.args.contains("with") && !call.args["with"].is_null();
    if (names_application || !in_scope(call, url)) {
      call.responder.reject("Not allowed to open url " + url);
      return;
    }
    // A test run records the address instead of starting a browser.
    if (const char* record = g_getenv("LECTERN_OPENER_RECORD")) {
      if (FILE* file = std::fopen(record, "a")) {
        std::fprintf(file, "%s\n", url.c_str());
        std::fclose(file);
      }
      call.responder.resolve(nullptr);
      return;
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      std::string text = error ? error->message : "failed to open url";
      if (error) g_error_free(error);
      call.responder.reject(text);
      return;
    }
    call.responder.resolve(nullptr);
  }

  static bool in_scope(const PluginCall& call, const std::string& url) {
    const auto& scopes = call.app.context().permissions.global_scopes;
    auto it = scopes.find("opener");
    if (it == scopes.end()) return false;
    for (const auto& denied : it->second.deny_values)
      if (denied.contains("url") && wildcard_match(denied["url"].get<std::string>(), url)) return false;
    for (const auto& allowed : it->second.allow_values)
      if (allowed.contains("url") && wildcard_match(allowed["url"].get<std::string>(), url)) return true;
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_opener() { return std::make_unique<Opener>(); }

}  // namespace shell::plugins
