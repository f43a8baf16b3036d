#include <gtk/gtk.h>

#include "shell/plugins/plugins.h"

namespace shell::plugins {

std::string case_insensitive_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(g_ascii_tolower(c));
      pattern += static_cast<char>(g_ascii_toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

namespace {

const char* kDialogScript = R"JS((() => {
  const invoke = (command, args) => window.__LECTERN_IPC__.invoke('plugin:dialog|' + command, args);
  window.alert = (message) => { invoke('message', { message: String(message ?? ''), kind: 'info' }).catch(() => {}); };
  window.confirm = (message) => invoke('confirm', { message: String(message ?? ''), kind: 'info' });
})();)JS";

std::string text_arg(const Json& args, const char* key, const std::string& fallback = "") {
  if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
  return fallback;
}

GtkWindow* parent_of(PluginCall& call) {
  WindowHandle* window = call.app.window(call.window_label);
  return window ? static_cast<GtkWindow*>(window->native_window()) : nullptr;
}

class Dialog : public Plugin {
 public:
  std::string name() const override { return "dialog"; }
  std::string page_script() const override { return kDialogScript; }

  bool handle(PluginCall& call) override {
    if (call.command == "open" || call.command == "save") {
      file_dialog(call, call.command == "save");
      return true;
    }
    if (call.command == "message" || call.command == "ask" || call.command == "confirm") {
      message_dialog(call);
      return true;
    }
    return false;
  }

 private:
  static void file_dialog(PluginCall& call, bool save) {
    const Json options = call.args.is_object() && call.args.contains("options") ? call.args["options"] : Json::object();
    bool multiple = !save && options.value("multiple", false);
    bool directory = !save && options.value("directory", false);
    std::string title = text_arg(options, "title", save ? "Save File" : "Open File");
    GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent_of(call), action, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open",
                                                    GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    std::string default_path = text_arg(options, "defaultPath");
    if (!default_path.empty()) gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
    if (options.contains("filters") && options["filters"].is_array()) {
      for (const auto& entry : options["filters"]) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, text_arg(entry, "name", "Files").c_str());
        if (entry.contains("extensions") && entry["extensions"].is_array())
          for (const auto& extension : entry["extensions"])
            if (extension.is_string()) {
              std::string ext = extension.get<std::string>();
              gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : case_insensitive_pattern(ext).c_str());
            }
        gtk_file_chooser_add_filter(chooser, filter);
      }
    }
    auto* responder = new Responder(call.responder);
    g_object_set_data(G_OBJECT(dialog), "lectern-multiple", GINT_TO_POINTER(multiple ? 1 : 0));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                       auto* responder = static_cast<Responder*>(data);
                       GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
                       bool multiple = g_object_get_data(G_OBJECT(d), "lectern-multiple") != nullptr;
                       Json result;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GSList* names = gtk_file_chooser_get_filenames(chooser);
                         if (multiple) {
                           result = Json::array();
                           for (GSList* n = names; n; n = n->next) result.push_back(static_cast<char*>(n->data));
                         } else if (names) {
                           result = static_cast<char*>(names->data);
                         }
                         g_slist_free_full(names, g_free);
                       }
                       responder->resolve(result);
                       delete responder;
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     responder);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_widget_show(dialog);
  }

  static void message_dialog(PluginCall& call) {
    bool question = call.command != "message";
    std::string message = text_arg(call.args, "message");
    std::string title = text_arg(call.args, "title", "Lectern");
    std::string kind = text_arg(call.args, "kind", "info");
    GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING
                          : question      ? GTK_MESSAGE_QUESTION
                                          : GTK_MESSAGE_INFO;
    GtkWidget* dialog = gtk_message_dialog_new(parent_of(call), GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                               question ? (call.command == "ask" ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK_CANCEL)
                                                        : GTK_BUTTONS_OK,
                                               "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    auto* responder = new Responder(call.responder);
    g_object_set_data(G_OBJECT(dialog), "lectern-question", GINT_TO_POINTER(question ? 1 : 0));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                       auto* responder = static_cast<Responder*>(data);
                       bool question = g_object_get_data(G_OBJECT(d), "lectern-question") != nullptr;
                       bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
                       if (question) responder->resolve(yes);
                       else responder->resolve(nullptr);
                       delete responder;
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     responder);
    gtk_widget_show(dialog);
  }
};

}  // namespace

std::unique_ptr<Plugin> make_dialog() { return std::make_unique<Dialog>(); }

}  // namespace shell::plugins
