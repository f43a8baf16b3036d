#pragma once
// The window shell's application: a builder that collects plugins, the setup hook and the invoke
// handler, and a run that opens the configured windows and holds the event loop until the last
// window has closed. GTK and WebKit stay behind this header.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/context.h"
#include "shell/expected.h"
#include "shell/invoke.h"

namespace shell {

class App;

// One call addressed to a plugin ("plugin:<name>|<command>"), after the access check.
struct PluginCall {
  std::string command;  // the part after "|"
  Json args;
  Responder responder;
  std::vector<CommandGrant> grants;
  std::string window_label;
  App& app;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Runs once when the application starts, before any window opens.
  virtual void setup(App&) {}
  // Page script injected into the main frame before the page's own scripts.
  virtual std::string page_script() const { return {}; }
  // Answers the call and returns true, or returns false when no command has that name.
  virtual bool handle(PluginCall& call) = 0;
};

// Window operations the plugins and commands may ask for; implemented over GTK.
class WindowHandle {
 public:
  virtual ~WindowHandle() = default;
  virtual std::string label() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual void set_fullscreen(bool fullscreen) = 0;
  virtual bool is_maximized() const = 0;
  virtual void set_maximized(bool maximized) = 0;
  virtual void minimize() = 0;
  virtual void close() = 0;
  virtual void start_dragging() = 0;
  virtual std::string title() const = 0;
  virtual void* native_window() const = 0;  // the GtkWindow, for plugins that need a parent
};

class App : public AppHandle {
 public:
  StateRegistry& state() override { return state_; }
  std::string resolve_app_data_folder() const override;
  const AppContext& context() const { return *context_; }
  const std::vector<std::string>& arguments() const { return arguments_; }
  bool automation() const { return automation_; }

  // Sends a named event to every page listener of it; callable from any thread.
  void emit(const std::string& event, const Json& payload);
  WindowHandle* window(const std::string& label);
  Plugin* plugin(const std::string& name);

  // An application without a window or an event loop, for driving plugins and commands directly.
  static std::unique_ptr<App> detached(AppContext context, std::vector<std::unique_ptr<Plugin>> plugins,
                                       std::function<void(const std::string&, const Json&)> emitter,
                                       std::function<WindowHandle*(const std::string&)> windows) {
    auto app = std::make_unique<App>();
    app->context_ = std::make_unique<AppContext>(std::move(context));
    app->plugins_ = std::move(plugins);
    app->emitter_ = std::move(emitter);
    app->window_lookup_ = std::move(windows);
    return app;
  }

 private:
  friend class Builder;
  friend struct Runner;
  StateRegistry state_;
  std::unique_ptr<AppContext> context_;
  std::vector<std::string> arguments_;  // command line after the program's path
  bool automation_ = false;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::function<void(const std::string&, const Json&)> emitter_;
  std::function<WindowHandle*(const std::string&)> window_lookup_;
};

using SetupHook = std::function<Expected<void>(App&)>;
using InvokeHandler = std::function<bool(InvokeRequest&)>;

class Builder {
 public:
  static Builder default_builder(int argc, char** argv);
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(InvokeHandler handler);
  // Opens the windows, runs the setup hook and the event loop. When the last window closes the
  // process ends from inside the loop; an error returns only when the application cannot start.
  Expected<void> run(AppContext context);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  InvokeHandler invoke_handler_;
  std::vector<std::string> arguments_;
  bool automation_ = false;
};

}  // namespace shell
