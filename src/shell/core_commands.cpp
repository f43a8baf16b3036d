/*
 * Answers the built-in plugin calls for windows, events and app information. handle picks a
 * handler by plugin name and returns false for any other name or unknown command, so
 * Bridge::route_plugin_call can try the app's plugins; a true return means the responder was
 * already resolved or rejected. Window commands find their target through the optional label
 * argument, defaulting to the calling window, and the ones that call GTK directly also need its
 * native window.
 */
#include "shell/core_commands.h"

#include <gtk/gtk.h>

#include <set>

#include "shell/args.h"
#include "shell/window_theme.h"

namespace shell {

bool CoreCommands::handle(const std::string& plugin, PluginCall& call) {
  if (plugin == "window") return window(call);
  if (plugin == "event") return event(call);
  if (plugin == "app") return application(call);
  return false;
}

// The page's theme ("dark", "light", or null for the light one): the window and its view take its
// background at once, and it is kept for the window's first frames at the next start.
void CoreCommands::set_theme(PluginCall& call, GtkWindow* gtk_window) {
  // An absent or null theme gives an empty optional, which becomes the light theme below; a
  // non-string value is rejected with the full argument text.
  auto text = read_optional_argument_with<std::string>("set_theme", call.args, "theme", json_text);
  if (!text) {
    call.responder.reject(text.error());
    return;
  }
  std::optional<WindowTheme> theme = text->has_value() ? parse_window_theme(**text) : WindowTheme::light;
  if (!theme) {
    call.responder.reject(
        "invalid args `theme` for command `set_theme`: expected \"dark\", \"light\" or null");
    return;
  }
  // The view is passed only when the window's child really is a web view; otherwise only the
  // window is themed.
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(gtk_window));
  apply_window_theme(gtk_window, child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr,
                     *theme);
  // The theme is applied before it is stored, so a failed write rejects the call although the
  // window already shows the new theme; an empty folder counts as a failure.
  std::string folder = app_->resolve_app_data_folder();
  if (folder.empty() || !write_window_theme(folder, *theme)) {
    call.responder.reject("The window's theme could not be kept for the next start");
    return;
  }
  call.responder.resolve(nullptr);
}

bool CoreCommands::window(PluginCall& call) {
  const std::string& c = call.command;
  static const std::set<std::string> known = {
      "is_fullscreen",  "set_fullscreen", "minimize",        "close",
      "maximize",       "unmaximize",     "toggle_maximize", "internal_toggle_maximize",
      "start_dragging", "is_maximized",   "title",           "is_decorated",
      "is_visible",     "inner_size",     "outer_size",      "scale_factor",
      "set_theme"};
  // From here on every path answers the responder and returns true.
  if (!known.count(c)) return false;
  auto label = read_optional_argument_with<std::string>(c, call.args, "label", json_text);
  if (!label) {
    call.responder.reject(label.error());
    return true;
  }
  // A missing or null label means the calling window; a non-string label was rejected above.
  WindowHandle* window = app_->window(label->value_or(call.window_label));
  auto* gtk_window = window ? static_cast<GtkWindow*>(window->native_window()) : nullptr;
  static const std::set<std::string> native = {"is_decorated", "is_visible",   "inner_size",
                                               "outer_size",   "scale_factor", "set_theme"};
  // Commands in native call GTK functions on gtk_window, so they need it; the others work through
  // WindowHandle alone.
  if (!window || (!gtk_window && native.count(c))) {
    call.responder.reject("window not found");
    return true;
  }
  if (c == "is_fullscreen")
    call.responder.resolve(window->is_fullscreen());
  else if (c == "set_fullscreen") {
    auto value = read_argument_with<bool>(c, call.args, "value", json_bool);
    if (!value) {
      call.responder.reject(value.error());
      return true;
    }
    window->set_fullscreen(*value);
    call.responder.resolve(nullptr);
  } else if (c == "set_theme") {
    set_theme(call, gtk_window);
  } else if (c == "minimize") {
    window->minimize();
    call.responder.resolve(nullptr);
  } else if (c == "close") {
    // The answer is handed over before close runs.
    call.responder.resolve(nullptr);
    window->close();
  } else if (c == "maximize") {
    window->set_maximized(true);
    call.responder.resolve(nullptr);
  } else if (c == "unmaximize") {
    window->set_maximized(false);
    call.responder.resolve(nullptr);
  } else if (c == "toggle_maximize" || c == "internal_toggle_maximize") {
    // Both toggle commands read the current state and set its opposite.
    window->set_maximized(!window->is_maximized());
    call.responder.resolve(nullptr);
  } else if (c == "start_dragging") {
    window->start_dragging();
    call.responder.resolve(nullptr);
  } else if (c == "is_maximized")
    call.responder.resolve(window->is_maximized());
  else if (c == "title")
    call.responder.resolve(window->title());
  else if (c == "is_decorated")
    call.responder.resolve(static_cast<bool>(gtk_window_get_decorated(gtk_window)));
  else if (c == "is_visible")
    call.responder.resolve(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(gtk_window))));
  else if (c == "scale_factor")
    call.responder.resolve(gtk_widget_get_scale_factor(GTK_WIDGET(gtk_window)));
  else {
    // The remaining commands are inner_size and outer_size; both report the GTK size multiplied by
    // the scale factor, e.g. 800×600 at scale 2 gives 1600×1200.
    int width = 0, height = 0;
    gtk_window_get_size(gtk_window, &width, &height);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(gtk_window));
    call.responder.resolve(Json{{"width", width * scale}, {"height", height * scale}});
  }
  return true;
}

bool CoreCommands::event(PluginCall& call) {
  const std::string& c = call.command;
  if (c != "listen" && c != "unlisten" && c != "emit" && c != "emit_to") return false;
  const Json& args = call.args;
  auto name = read_argument_with<std::string>(c, args, "event", json_text);
  if (!name) {
    call.responder.reject(name.error());
    return true;
  }
  // An empty string passes json_text but is refused as an event name.
  if (name->empty()) {
    call.responder.reject(invalid_args_text(c, "event", invalid_value_text(Json(*name), "an event name")));
    return true;
  }
  // The page keeps its listeners itself; every emitted event reaches it and it picks by name.
  if (c == "listen" || c == "unlisten") {
    // listen echoes the page's handler number back as the id; unlisten only checks that eventId is
    // an exact integer before resolving with null.
    auto id =
        read_argument_with<std::int64_t>(c, args, c == "listen" ? "handler" : "eventId", json_exact_integer);
    if (!id)
      call.responder.reject(id.error());
    else if (c == "listen")
      call.responder.resolve(*id);
    else
      call.responder.resolve(nullptr);
  } else {
    // emit and emit_to both pass the event to app_->emit; a missing or null payload becomes a null
    // Json.
    const Json* payload = find_optional_argument(args, "payload");
    app_->emit(*name, payload ? *payload : Json());
    call.responder.resolve(nullptr);
  }
  return true;
}

bool CoreCommands::application(PluginCall& call) {
  const auto& context = app_->context();
  const std::string& c = call.command;
  // The configured name wins over the package name, and a missing version answers "0.0.0"; other
  // commands return false.
  if (c == "name")
    call.responder.resolve(context.config.name.value_or(context.package.name));
  else if (c == "version")
    call.responder.resolve(context.config.version.value_or("0.0.0"));
  else if (c == "identifier")
    call.responder.resolve(context.config.identifier);
  else if (c == "shell_version")
    call.responder.resolve("0.1.0");
  else
    return false;
  return true;
}

}  // namespace shell
