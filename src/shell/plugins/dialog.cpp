/*
 * Serves the dialog plugin's commands. `open` and `save` are read into a FileDialogRequest, and
 * `message`, `ask` and `confirm` into a MessageDialogRequest. Each request goes to a
 * DialogPresenter together with the caller's window and the call's responder. The default
 * presenter builds GTK dialogs that are shown without blocking; each moves the responder to the
 * heap, and the dialog's response handler answers it, frees it and destroys the dialog. A page
 * script reroutes `window.alert` and `window.confirm` through the same bridge commands.
 */
#include <gtk/gtk.h>

#include "shell/args.h"
#include "shell/plugins/plugins.h"

namespace shell::plugins {

// Example: "pdf" gives "*.[pP][dD][fF]" and "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]".
std::string case_insensitive_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += g_ascii_tolower(c);
      pattern += g_ascii_toupper(c);
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

namespace {

// Needs the page bridge's `__LECTERN_IPC__` at call time. The replaced `alert` returns at once and
// drops any failure. The replaced `confirm` returns the invoke promise rather than a boolean.
const char* kDialogScript = R"JS((() => {
  const invoke = (command, args) => window.__LECTERN_IPC__.invoke('plugin:dialog|' + command, args);
  window.alert = (message) => { invoke('message', { message: String(message ?? ''), kind: 'info' }).catch(() => {}); };
  window.confirm = (message) => invoke('confirm', { message: String(message ?? ''), kind: 'info' });
})();)JS";

GtkWindow* parent_of(PluginCall& call) {
  WindowHandle* window = call.app.window(call.window_label);
  // An unknown window label gives a null parent, and the dialog then opens without one.
  return window ? static_cast<GtkWindow*>(window->native_window()) : nullptr;
}

// A member of `options`: absent or null gives the fallback; anything else must convert.
template <class T>
Expected<T> option(const Json& options, const char* key, T fallback,
                   const std::function<Expected<T>(const Json&)>& convert) {
  const Json* found = find_optional_argument(options, key);
  if (!found) return fallback;
  auto converted = convert(*found);
  // The key is put before the reason, as in "`multiple`: ...", so the page learns which option
  // failed.
  if (!converted) return fail(std::string("`") + key + "`: " + converted.error());
  return std::move(converted).value();
}

Expected<std::vector<std::string>> text_list(const Json& value) {
  if (!value.is_array()) return fail(invalid_type_text(value, "a sequence of strings"));
  std::vector<std::string> texts;
  for (const auto& entry : value) {
    // The first entry that is not text fails the whole list.
    auto text = json_text(entry);
    if (!text) return fail(text.error());
    texts.push_back(std::move(*text));
  }
  return texts;
}

Expected<std::vector<FileDialogFilter>> filter_list(const Json& value) {
  if (!value.is_array()) return fail(invalid_type_text(value, "a sequence of filters"));
  std::vector<FileDialogFilter> filters;
  for (const auto& entry : value) {
    if (!entry.is_object()) return fail(invalid_type_text(entry, "a filter with `name` and `extensions`"));
    auto name_found = find_optional_argument(entry, "name");
    auto extensions_found = find_optional_argument(entry, "extensions");
    // Presence is checked before types, so a filter lacking both fields reports `name` first.
    if (!name_found) return fail("missing field `name`");
    if (!extensions_found) return fail("missing field `extensions`");
    auto filter_name = json_text(*name_found);
    if (!filter_name) return fail("`name`: " + filter_name.error());
    auto extensions = text_list(*extensions_found);
    if (!extensions) return fail("`extensions`: " + extensions.error());
    filters.push_back({std::move(*filter_name), std::move(*extensions)});
  }
  return filters;
}

void show_gtk_file_dialog(const FileDialogRequest& request, void* parent, Responder responder) {
  // Save wins over directory, although read_file_dialog_request already clears `directory` for
  // save requests.
  GtkFileChooserAction action = request.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      request.title.c_str(), static_cast<GtkWindow*>(parent), action, "_Cancel", GTK_RESPONSE_CANCEL,
      request.save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // An empty default path leaves GTK's own starting folder.
  if (!request.default_path.empty())
    gtk_file_chooser_set_current_folder(chooser, request.default_path.c_str());
  for (const auto& entry : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, entry.name.c_str());
    for (const auto& ext : entry.extensions)
      gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : case_insensitive_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  // The response handler answers and deletes this responder. The handler is a captureless lambda
  // turned into a plain function pointer, so the responder travels as the signal's data and
  // `multiple` as object data on the dialog.
  auto* held = new Responder(std::move(responder));
  g_object_set_data(G_OBJECT(dialog), "lectern-multiple", GINT_TO_POINTER(request.multiple ? 1 : 0));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto* responder = static_cast<Responder*>(data);
                     GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
                     bool multiple = g_object_get_data(G_OBJECT(d), "lectern-multiple") != nullptr;
                     Json result;
                     // Cancel, closing the window or any other response leaves `result` null.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* names = gtk_file_chooser_get_filenames(chooser);
                       // With `multiple` the answer is an array, empty if no names came back.
                       // Otherwise it is the first name, or null.
                       if (multiple) {
                         result = Json::array();
                         for (GSList* n = names; n; n = n->next)
                           result.push_back(static_cast<char*>(n->data));
                       } else if (names) {
                         result = static_cast<char*>(names->data);
                       }
                       // The names are copied into the JSON before the list and its strings are
                       // freed.
                       g_slist_free_full(names, g_free);
                     }
                     responder->resolve(result);
                     delete responder;
                     // The dialog is destroyed only after the answer, so the chooser is still
                     // alive while the names are read.
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   held);
  // Ctrl+L makes the location bar and gives it the focus at once, but it is realized only at the
  // next frame: a key let go before that (the L, the Control) would go to an unrealized widget,
  // which GTK refuses with a critical warning. Such a release has no one to reach yet; it ends here.
  g_signal_connect(dialog, "key-release-event",
                   G_CALLBACK(+[](GtkWidget* window, GdkEventKey*, gpointer) -> gboolean {
                     GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
                     // Returns true, stopping the release, only when a focused widget exists but
                     // is not yet realized. Any other release goes on as usual.
                     return focus && !gtk_widget_get_realized(focus);
                   }),
                   nullptr);
  // The dialog is modal but does not block: the function returns at once, and the answer comes
  // later through the response handler.
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_widget_show(dialog);
}

void show_gtk_message_dialog(const MessageDialogRequest& request, void* parent, Responder responder) {
  // Any command other than `message` (in practice `ask` or `confirm`) is a question.
  bool question = request.command != "message";
  // An error or warning kind sets the icon even for questions. `info` gives questions the question
  // icon and messages the info icon.
  GtkMessageType type = request.kind == "error"     ? GTK_MESSAGE_ERROR
                        : request.kind == "warning" ? GTK_MESSAGE_WARNING
                        : question                  ? GTK_MESSAGE_QUESTION
                                                    : GTK_MESSAGE_INFO;
  // `message` gets only OK, `ask` gets Yes and No, and every other question gets OK and Cancel.
  GtkButtonsType buttons = !question                  ? GTK_BUTTONS_OK
                           : request.command == "ask" ? GTK_BUTTONS_YES_NO
                                                      : GTK_BUTTONS_OK_CANCEL;
  GtkWidget* dialog = gtk_message_dialog_new(static_cast<GtkWindow*>(parent), GTK_DIALOG_DESTROY_WITH_PARENT,
                                             type, buttons, "%s", request.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  auto* held = new Responder(std::move(responder));
  g_object_set_data(G_OBJECT(dialog), "lectern-question", GINT_TO_POINTER(question ? 1 : 0));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto* responder = static_cast<Responder*>(data);
                     bool question = g_object_get_data(G_OBJECT(d), "lectern-question") != nullptr;
                     // Only OK or Yes counts as yes. Example: `confirm` answered with Cancel gives
                     // GTK_RESPONSE_CANCEL and resolves false, and so does closing the box.
                     bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
                     if (question)
                       responder->resolve(yes);
                     else
                       responder->resolve(nullptr);
                     delete responder;
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   held);
  gtk_widget_show(dialog);
}

class Dialog : public Plugin {
 public:
  explicit Dialog(DialogPresenter presenter) : presenter_(std::move(presenter)) {}
  std::string name() const override { return "dialog"; }
  std::string page_script() const override { return kDialogScript; }

  bool handle(PluginCall& call) override {
    if (call.command == "open" || call.command == "save") {
      auto request = read_file_dialog_request(call.command, call.args);
      // Arguments that fail to read are rejected here, yet the command still counts as handled.
      // Only commands outside these five return false.
      if (!request)
        call.responder.reject(request.error());
      else
        presenter_.file(*request, parent_of(call), call.responder);
      return true;
    }
    if (call.command == "message" || call.command == "ask" || call.command == "confirm") {
      auto request = read_message_dialog_request(call.command, call.args);
      if (!request)
        call.responder.reject(request.error());
      else
        presenter_.message(*request, parent_of(call), call.responder);
      return true;
    }
    return false;
  }

 private:
  DialogPresenter presenter_;
};

}  // namespace

Expected<FileDialogRequest> read_file_dialog_request(const std::string& command, const Json& args) {
  FileDialogRequest request;
  request.save = command == "save";
  const Json* options = find_optional_argument(args, "options");
  // Absent options act as an empty map, so every option takes its fallback.
  static const Json kNoOptions = Json::object();
  if (!options) options = &kNoOptions;
  // Present but not a map, `options` fails the whole call.
  if (!options->is_object())
    return fail(
        invalid_args_text(command, "options", invalid_type_text(*options, "a map of dialog options")));
  // Each option error is wrapped as an invalid `options` argument of this command.
  auto reject = [&](const std::string& reason) {
    return fail(invalid_args_text(command, "options", reason));
  };
  // Options are read in a fixed order, and the first failure stops the read.
  auto multiple = option<bool>(*options, "multiple", false, json_bool);
  if (!multiple) return reject(multiple.error());
  auto directory = option<bool>(*options, "directory", false, json_bool);
  if (!directory) return reject(directory.error());
  auto title = option<std::string>(*options, "title", request.save ? "Save File" : "Open File", json_text);
  if (!title) return reject(title.error());
  auto default_path = option<std::string>(*options, "defaultPath", "", json_text);
  if (!default_path) return reject(default_path.error());
  auto filters = option<std::vector<FileDialogFilter>>(*options, "filters", {}, filter_list);
  if (!filters) return reject(filters.error());
  // A save dialog picks one new file.
  request.multiple = !request.save && *multiple;
  // Example: `save` with `multiple: true` and `directory: true` still yields a single-file save
  // dialog.
  request.directory = !request.save && *directory;
  request.title = std::move(*title);
  request.default_path = std::move(*default_path);
  request.filters = std::move(*filters);
  return request;
}

Expected<MessageDialogRequest> read_message_dialog_request(const std::string& command, const Json& args) {
  MessageDialogRequest request;
  request.command = command;
  // `message` is required, while `title` and `kind` may be left out.
  auto message = read_argument_with<std::string>(command, args, "message", json_text);
  if (!message) return fail(message.error());
  auto title = read_optional_argument_with<std::string>(command, args, "title", json_text);
  if (!title) return fail(title.error());
  auto kind = read_optional_argument_with<std::string>(command, args, "kind", json_text);
  if (!kind) return fail(kind.error());
  request.kind = kind->value_or("info");
  // Any other kind, such as "question", is refused rather than mapped to one of the three.
  if (request.kind != "info" && request.kind != "warning" && request.kind != "error")
    return fail(invalid_args_text(
        command, "kind", invalid_value_text(Json(request.kind), "one of `info`, `warning`, `error`")));
  request.message = std::move(*message);
  // A missing title takes the fixed default title.
  request.title = title->value_or("Lectern");
  return request;
}

std::unique_ptr<Plugin> make_dialog(DialogPresenter presenter) {
  return std::make_unique<Dialog>(std::move(presenter));
}

std::unique_ptr<Plugin> make_dialog() {
  // Pairs the GTK builders above, which need a running GTK main loop to answer.
  return make_dialog(DialogPresenter{show_gtk_file_dialog, show_gtk_message_dialog});
}

}  // namespace shell::plugins
