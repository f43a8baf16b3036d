#include <set>

#include "shell/plugins/plugins.h"

namespace shell::plugins {
namespace {

class FileSystem : public Plugin {
 public:
  std::string name() const override { return "fs"; }
  bool handle(PluginCall& call) override {
    static const std::set<std::string> commands = {"exists", "mkdir", "read_dir", "read_file", "read_text_file",
                                                   "read_text_file_lines", "read_text_file_lines_next"};
    if (!commands.count(call.command)) return false;
    // The scope is empty: no path is inside it.
    std::string path = call.args.is_object() && call.args.contains("path") && call.args["path"].is_string()
                           ? call.args["path"].get<std::string>()
                           : std::string();
    call.responder.reject("forbidden path: " + path);
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_file_system() { return std::make_unique<FileSystem>(); }

}  // namespace shell::plugins
