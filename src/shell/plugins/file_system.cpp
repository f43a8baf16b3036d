#include <set>

#include "shell/args.h"
#include "shell/plugins/plugins.h"

namespace shell::plugins {
namespace {

class FileSystem : public Plugin {
 public:
  std::string name() const override { return "fs"; }
  bool handle(PluginCall& call) override {
    static const std::set<std::string> commands = {"exists",
                                                   "mkdir",
                                                   "read_dir",
                                                   "read_file",
                                                   "read_text_file",
                                                   "read_text_file_lines",
                                                   "read_text_file_lines_next"};
    if (!commands.count(call.command)) return false;
    // The next lines of a file come by the resource id that opening it gave; no file is ever opened.
    if (call.command == "read_text_file_lines_next") {
      auto rid = read_argument_with<std::int64_t>(call.command, call.args, "rid", json_exact_integer);
      call.responder.reject(rid ? "no open file has the resource id " + std::to_string(*rid) : rid.error());
      return true;
    }
    // The scope is empty: no path is inside it.
    auto path = read_argument_with<std::string>(call.command, call.args, "path", json_text);
    call.responder.reject(path ? "forbidden path: " + *path : path.error());
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_file_system() {
  return std::make_unique<FileSystem>();
}

}  // namespace shell::plugins
