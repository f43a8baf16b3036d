#pragma once
// Plugin and command calls without a window: an application with the page's real permissions, a
// window that only records what it was asked, and the routing the bridge applies to one call
// (access check, then the shell's core commands, the named plugin, or the dispatcher).
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_context.h"
#include "lib/dispatch.h"
#include "lib/page_permissions.h"
#include "shell/app.h"
#include "shell/core_commands.h"
#include "shell/plugins/plugins.h"

namespace plugin_calls {

class RecordingWindow : public shell::WindowHandle {
 public:
  std::string label() const override { return "main"; }
  bool is_fullscreen() const override { return fullscreen; }
  void set_fullscreen(bool value) override { fullscreen = value; }
  bool is_maximized() const override { return maximized; }
  void set_maximized(bool value) override { maximized = value; }
  void minimize() override {}
  void close() override {}
  void start_dragging() override {}
  std::string title() const override { return "Lectern"; }
  void* native_window() const override { return nullptr; }
  bool fullscreen = false, maximized = false;
};

inline shell::AppContext test_context() {
  shell::AppContext context;
  context.config.name = lib::kProductName;
  context.config.version = lib::kVersion;
  context.config.identifier = lib::kIdentifier;
  context.permissions = lib::build_page_permissions();
  return context;
}

// Dialogs that answer at once, as if the person cancelled, and remember what they were asked.
struct QuietDialogs {
  std::mutex mutex;
  std::vector<shell::plugins::FileDialogRequest> files;
  std::vector<shell::plugins::MessageDialogRequest> messages;

  shell::plugins::DialogPresenter presenter() {
    return {
        [this](const shell::plugins::FileDialogRequest& request, void*, const shell::Responder& responder) {
          std::lock_guard lock(mutex);
          files.push_back(request);
          responder.resolve(nullptr);
        },
        [this](const shell::plugins::MessageDialogRequest& request, void*,
               const shell::Responder& responder) {
          std::lock_guard lock(mutex);
          messages.push_back(request);
          if (request.command == "message")
            responder.resolve(nullptr);
          else
            responder.resolve(false);
        }};
  }
};

// Links handed to the desktop, recorded in place of starting a browser.
struct RecordedLinks {
  std::mutex mutex;
  std::vector<std::string> urls;

  shell::plugins::UrlLauncher launcher() {
    return [this](const std::string& url) -> std::optional<std::string> {
      std::lock_guard lock(mutex);
      urls.push_back(url);
      return std::nullopt;
    };
  }
};

class Shell {
 public:
  explicit Shell(std::function<void(const std::string&, const shell::Json&)> emitter = {}) {
    std::vector<std::unique_ptr<shell::Plugin>> plugins;
    plugins.push_back(shell::plugins::make_opener(opened.launcher()));
    plugins.push_back(shell::plugins::make_dialog(dialogs.presenter()));
    plugins.push_back(shell::plugins::make_file_system());
    plugins.push_back(shell::plugins::make_deep_link());
    app = shell::App::detached(test_context(), std::move(plugins), std::move(emitter),
                               [this](const std::string& label) -> shell::WindowHandle* {
                                 return label == "main" ? &window : nullptr;
                               });
    core.attach(app.get());
  }

  // One call from the app's own page in the main window, answered through responder.
  void call(const std::string& name, shell::InvokeBody body, const shell::Responder& responder) {
    shell::CallOrigin origin{"main", "main", true, "app://lectern/index.html"};
    auto decision = shell::check_access(app->context().permissions, name, origin);
    if (!decision.allowed) return responder.reject(decision.rejection);
    if (name.rfind("plugin:", 0) == 0) {
      std::string rest = name.substr(7);
      auto bar = rest.find('|');
      std::string plugin_name = rest.substr(0, bar);
      std::string command = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
      shell::Json args = std::holds_alternative<shell::Json>(body) ? std::get<shell::Json>(std::move(body))
                                                                   : shell::Json::object();
      shell::PluginCall plugin_call{command, std::move(args), responder, std::move(decision.grants), "main",
                                    *app};
      bool handled = core.handle(plugin_name, plugin_call);
      if (!handled) {
        if (shell::Plugin* plugin = app->plugin(plugin_name)) handled = plugin->handle(plugin_call);
      }
      if (!handled) responder.reject("Command " + command + " not found");
      return;
    }
    shell::InvokeRequest request{name, std::move(body), app.get(), "main", responder, {}};
    if (!lib::dispatch_invoke(request)) responder.reject("Command " + name + " not found");
  }

  // The same call answered inline: for commands that answer before they return.
  shell::Reply call(const std::string& name, const shell::Json& args) {
    std::vector<shell::Reply> replies;
    call(name, args, shell::Responder([&](shell::Reply reply) { replies.push_back(std::move(reply)); }));
    return replies.size() == 1
               ? replies.front()
               : shell::Reply{false, "<answered " + std::to_string(replies.size()) + " times>"};
  }

  QuietDialogs dialogs;
  RecordedLinks opened;
  RecordingWindow window;
  std::unique_ptr<shell::App> app;
  shell::CoreCommands core;
};

}  // namespace plugin_calls
