#pragma once
// The shell's own plugin commands: window operations, events and the application queries.
#include <gtk/gtk.h>

#include <string>

#include "shell/app.h"

namespace shell {

class CoreCommands {
 public:
  void attach(App* app) { app_ = app; }
  // True when the plugin name is a core one ("window", "event", "app", ...) and it answered.
  bool handle(const std::string& plugin, PluginCall& call);

 private:
  bool window(PluginCall& call);
  void set_theme(PluginCall& call, GtkWindow* gtk_window);
  bool event(PluginCall& call);
  bool application(PluginCall& call);
  App* app_ = nullptr;
};

}  // namespace shell
