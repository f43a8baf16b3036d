#pragma once
// The shell's own plugin commands: window operations, events and the application queries.
#include <set>
#include <string>

#include "shell/app.h"

namespace shell {

class CoreCommands {
 public:
  void attach(App* app, std::set<std::string>* listened_events) {
    app_ = app;
    listened_ = listened_events;
  }
  // True when the plugin name is a core one ("window", "event", "app", ...) and it answered.
  bool handle(const std::string& plugin, PluginCall& call);

 private:
  bool window(PluginCall& call);
  bool event(PluginCall& call);
  bool application(PluginCall& call);
  App* app_ = nullptr;
  std::set<std::string>* listened_ = nullptr;
};

}  // namespace shell
