#include "shell/app.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/core_commands.h"
#include "shell/drawing_path.h"
#include "shell/fatal.h"
#include "shell/large_reply.h"
#include "shell/main_loop.h"
#include "shell/navigation.h"
#include "shell/origin.h"
#include "shell/page_scripts.h"
#include "shell/window_handle.h"
#include "shell/window_theme.h"

namespace shell {

std::string App::resolve_app_data_folder() const {
  const char* base = g_get_user_data_dir();
  if (!base || !*base) return {};
  gchar* joined = g_build_filename(base, context_->config.identifier.c_str(), nullptr);
  std::string folder(joined);
  g_free(joined);
  return folder;
}

void App::emit(const std::string& event, const Json& payload) {
  if (emitter_) emitter_(event, payload);
}

WindowHandle* App::window(const std::string& label) {
  return window_lookup_ ? window_lookup_(label) : nullptr;
}

Plugin* App::plugin(const std::string& name) {
  for (auto& p : plugins_)
    if (p->name() == name) return p.get();
  return nullptr;
}

// The thin owner that wires the window, its view, the bridge and the navigation policy together
// and starts them.
struct Runner {
  App app;
  InvokeHandler invoke_handler;
  SetupHook setup;
  WebKitWebContext* web_context = nullptr;
  WebKitWebView* view = nullptr;
  GtkWindow* window = nullptr;
  std::unique_ptr<GtkWindowHandle> window_handle;
  std::vector<std::string> drop_paths;
  GdkDragContext* drag_context = nullptr;  // compared only, never dereferenced
  bool dropped = false;
  int drop_x = 0, drop_y = 0;
  CoreCommands core;
  Bridge bridge{app, invoke_handler, core};
  bool tooltip_held = false;  // the view's tooltip is held back until the pointer moves

  // ---- serving the embedded assets -------------------------------------------------------------
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* runner = static_cast<Runner*>(self);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_own_origin(uri)) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown origin");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    ResolvedAsset asset = resolve_asset_request(*runner->app.context().assets, path ? path : "/");
    auto* body = new std::vector<std::uint8_t>(std::move(asset.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(),
        [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    // Pages carry the policy as a header: frames made from srcdoc or blob: inherit it, so what a
    // book brings into a frame can neither run script nor fetch from the network. A worker
    // (the PDF parser) takes its policy from its own script's response.
    const auto& policy = runner->app.context().config.content_security_policy;
    if (policy && !policy->empty()) {
      if (asset.key.ends_with(".html")) {
        const auto& hashes = runner->app.context().assets->inline_script_hashes(asset.key);
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    page_content_policy(*policy, hashes).c_str());
      } else if (asset.key.ends_with(".js") || asset.key.ends_with(".mjs")) {
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    worker_content_policy(*policy).c_str());
      }
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // ---- files dropped on the window ----------------------------------------------------------
  // The browser engine asks for the drag's data while the pointer moves over it, or only after the
  // drop: the paths are emitted once both the drop and the data of that same drag have arrived.
  static void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                    guint, guint, gpointer self) {
    auto* runner = static_cast<Runner*>(self);
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return;
    std::vector<std::string> paths;
    for (gchar** uri = uris; *uri; ++uri) {
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
    if (context != runner->drag_context) runner->dropped = false;
    runner->drag_context = context;
    runner->drop_paths = std::move(paths);
    if (runner->dropped) runner->emit_drop();
  }

  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer self) {
    auto* runner = static_cast<Runner*>(self);
    runner->drop_x = x;
    runner->drop_y = y;
    if (context != runner->drag_context) {
      runner->drag_context = context;
      runner->drop_paths.clear();
    }
    runner->dropped = true;
    if (!runner->drop_paths.empty()) runner->emit_drop();
    return FALSE;  // the page still gets its own drop
  }

  void emit_drop() {
    if (!drop_paths.empty())
      bridge.emit_to_page("drag-drop",
                          Json{{"paths", drop_paths}, {"position", {{"x", drop_x}, {"y", drop_y}}}});
    drop_paths.clear();
    dropped = false;
    drag_context = nullptr;
  }

  // The view's pointer events, watched for the title bar's drag (the page still gets each one).
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    static_cast<Runner*>(self)->window_handle->on_press(event);
    return FALSE;
  }
  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self) {
    static_cast<Runner*>(self)->window_handle->on_release(event);
    return FALSE;
  }
  static gboolean on_pointer_motion(GtkWidget* widget, GdkEventMotion* event, gpointer self) {
    auto* runner = static_cast<Runner*>(self);
    runner->window_handle->on_motion(event);
    runner->release_tooltip(widget);
    return FALSE;
  }

  // ---- the view's tooltip ----------------------------------------------------------------------
  // The engine updates the view's tooltip only when the pointer moves, so a tooltip would stay when
  // the page changes under a still pointer (another screen, another language). The page reports
  // such a change; the tooltip is then hidden and held back until the pointer next moves, when the
  // engine has caught up with what lies under it.
  static void on_tooltip_stale(WebKitUserContentManager*, JSCValue*, gpointer self) {
    auto* runner = static_cast<Runner*>(self);
    GtkWidget* widget = GTK_WIDGET(runner->view);
    if (!widget || !gtk_widget_get_has_tooltip(widget)) return;
    gtk_widget_set_has_tooltip(widget, FALSE);
    gtk_widget_trigger_tooltip_query(widget);
    runner->tooltip_held = true;
  }
  void release_tooltip(GtkWidget* widget) {
    if (!tooltip_held) return;
    tooltip_held = false;
    gtk_widget_set_has_tooltip(widget, TRUE);
  }

  // ---- automation (WebDriver) -------------------------------------------------------------------
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<Runner*>(self)->view;
  }
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* runner = static_cast<Runner*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    const auto& config = runner->app.context().config;
    webkit_application_info_set_name(info, config.name.value_or("app").c_str());
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), runner);
  }

  // ---- start ---------------------------------------------------------------------------------------
  Expected<void> open_main_window(const WindowConfig& config) {
    std::string data_folder = app.resolve_app_data_folder();
    if (data_folder.empty()) return fail("no user data folder");
    // Owner-only: the folder holds the session. A failure here is left to the database set-up,
    // which reports it as fatal in its own words.
    g_mkdir_with_parents(data_folder.c_str(), 0700);
    std::string web_data = data_folder + "/webview";
    std::string web_cache = data_folder + "/webview-cache";
    WebKitWebsiteDataManager* data_manager =
        config.incognito
            ? webkit_website_data_manager_new_ephemeral()
            : webkit_website_data_manager_new("base-data-directory", web_data.c_str(), "base-cache-directory",
                                              web_cache.c_str(), nullptr);
    web_context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    prepare_large_replies(web_context);
    webkit_web_context_register_uri_scheme(web_context, kScheme, on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    if (app.automation()) {
      webkit_web_context_set_automation_allowed(web_context, TRUE);
      g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string allow = std::string(kOrigin) + "/*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    // Scripts of the page's own world, or (with a name) of a world of their own, which the page's
    // scripts and frames cannot reach.
    auto add_script = [&](const std::string& source, const char* world = nullptr) {
      WebKitUserScript* script =
          world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                   allow_list, nullptr)
                : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    };
    std::optional<std::string> bridge_world = bridge_world_script(*app.context().assets, bridge.token());
    std::optional<std::string> bridge_page = bridge_page_script(*app.context().assets);
    if (!bridge_world || !bridge_page)
      fatal_exit("the bridge's page scripts are missing from the embedded front end");
    add_script(*bridge_world, kBridgeWorld);
    add_script(*bridge_page);
    if (g_getenv("LECTERN_REPORT_FIRST_PAINT")) {
      // Benchmarks only: one line on standard output once the start page has painted, and one
      // once its first screen (the sign-in form or the library's cards) is in the page and drawn.
      add_script(
          "requestAnimationFrame(() => requestAnimationFrame(() => "
          "window.webkit.messageHandlers.lecternPaint.postMessage(1)));"
          "(() => { const shown = () => document.querySelector('#login-email, [data-testid=\"book-card\"]');"
          " const drawn = () => requestAnimationFrame(() => requestAnimationFrame(() => "
          "window.webkit.messageHandlers.lecternPaint.postMessage(2)));"
          " const watch = new MutationObserver(() => { if (shown()) { watch.disconnect(); drawn(); } });"
          " watch.observe(document, { childList: true, subtree: true }); })();");
      g_signal_connect(content, "script-message-received::lecternPaint",
                       G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
                         const bool screen =
                             jsc_value_to_int32(webkit_javascript_result_get_js_value(result)) == 2;
                         std::printf(screen ? "first screen\n" : "first paint\n");
                         std::fflush(stdout);
                       }),
                       nullptr);
      webkit_user_content_manager_register_script_message_handler(content, "lecternPaint");
    }
    const DrawingChoice drawing = choose_drawing_path([](const char* name) { return g_getenv(name); });
    const bool plain_drawing = drawing.path == DrawingPath::no_compositing;
    std::fprintf(stderr, "drawing: %s\n", drawing.reason.c_str());
    if (plain_drawing) {
      // Without accelerated compositing every frame of a moving layer is painted again on the
      // page's thread: the page's style leaves such movements out where it sees this mark.
      add_script(
          "(() => { const mark = () => document.documentElement?.setAttribute('data-drawing', 'plain');"
          " if (document.documentElement) mark(); else document.addEventListener('readystatechange', mark, { "
          "once: true }); })();");
    }
    if (g_getenv("LECTERN_REPORT_REJECTIONS")) {
      // Tests only: every promise rejection that nothing handled, one line on standard error.
      add_script(R"JS(window.addEventListener('unhandledrejection', (event) => {
  // One line: the reason's kind, its message and where it was made (an error of a frame's realm is
  // no instance of this page's Error, so it is read by its fields).
  const reason = event.reason;
  let text;
  try {
    if (reason && typeof reason === 'object') {
      const kind = (reason.constructor && reason.constructor.name) || 'object';
      const message = 'message' in reason ? String(reason.message) : JSON.stringify(reason);
      text = kind + ': ' + message + ' | ' + String(reason.stack || '').split('\n').slice(0, 6).join(' < ');
    } else {
      text = typeof reason + ': ' + String(reason);
    }
  } catch (error) {
    text = 'a reason that cannot be printed';
  }
  window.webkit.messageHandlers.lecternRejection.postMessage(text.slice(0, 2000));
});)JS");
      g_signal_connect(content, "script-message-received::lecternRejection",
                       G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
                         char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                         std::fprintf(stderr, "unhandled rejection in the page: %s\n", text ? text : "");
                         std::fflush(stderr);
                         g_free(text);
                       }),
                       nullptr);
      webkit_user_content_manager_register_script_message_handler(content, "lecternRejection");
    }
    add_script(drag_region_page_script());
    add_script(tooltip_page_script(), kBridgeWorld);
    g_signal_connect(content, "script-message-received::lecternTooltip", G_CALLBACK(on_tooltip_stale), this);
    webkit_user_content_manager_register_script_message_handler_in_world(content, "lecternTooltip",
                                                                         kBridgeWorld);
    for (auto& plugin : app.plugins_) {
      std::string source = plugin->page_script();
      if (!source.empty()) add_script(source);
    }
    bridge.listen(content);

    // The settings go in with the view, so that its page starts in the drawing path it keeps.
    WebKitSettings* settings = webkit_settings_new();
    if (plain_drawing && !drawing.leave_to_engine) {
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    webkit_settings_set_enable_developer_extras(settings, g_getenv("LECTERN_DEVTOOLS") != nullptr);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                                g_getenv("LECTERN_CONSOLE") != nullptr);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, "settings",
        settings, "is-controlled-by-automation", app.automation() ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_object_unref(settings);

    bridge.serve(view);
    keep_to_own_origin(view);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), this);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_pointer_motion), this);
    if (config.drag_drop_enabled) {
      g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
      g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), this);
    }
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       gtk_widget_destroy(GTK_WIDGET(static_cast<Runner*>(self)->window));
                     }),
                     this);
    g_signal_connect(
        view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer) {
          // Standard error is kept by whoever started the program (the test
          // artefacts keep it): the reason is the first thing to look at.
          const bool crashed = reason == WEBKIT_WEB_PROCESS_CRASHED;
          const bool memory = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT;
          const char* why = crashed                                          ? "crashed"
                            : memory                                         ? "exceeded the memory limit"
                            : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? "ended by the program"
                                                                             : "unknown reason";
          std::fprintf(stderr, "web process terminated (%s, reason %d); reloading\n", why, reason);
          std::fflush(stderr);
          // The page is loaded afresh with the reason in its address, so that it can tell the reader.
          std::string uri = page_ended_uri(webkit_web_view_get_uri(v), crashed  ? "crashed"
                                                                       : memory ? "memory"
                                                                                : "ended");
          if (uri.empty())
            webkit_web_view_reload(v);
          else
            webkit_web_view_load_uri(v, uri.c_str());
        }),
        nullptr);

    window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_resizable(window, config.resizable);
    if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    set_window_icon();
    window_handle = std::make_unique<GtkWindowHandle>(config.label, window);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
    // The page's theme as it last told it, so that the window's first frames are already in it.
    if (std::optional<WindowTheme> theme = read_window_theme(data_folder))
      apply_window_theme(window, view, *theme);
    if (config.fullscreen) gtk_window_fullscreen(window);
    if (config.maximized) gtk_window_maximize(window);
    if (config.visible) gtk_widget_show_all(GTK_WIDGET(window));
    if (config.focus) gtk_window_present(window);

    std::string start = std::string(kOrigin) + "/" + config.url;
    webkit_web_view_load_uri(view, start.c_str());
    return {};
  }

  void set_window_icon() {
    const IconImage& icon = app.context().default_window_icon;
    if (!icon.png || !icon.size) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, icon.png, icon.size, nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(pixbuf);
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
};

Builder Builder::default_builder(int argc, char** argv) {
  Builder builder;
  for (int i = 1; i < argc; ++i) {
    // The automation flag is the WebDriver's, not part of the program's own command line.
    if (std::strcmp(argv[i], "--automation") == 0)
      builder.automation_ = true;
    else
      builder.arguments_.emplace_back(argv[i]);
  }
  return builder;
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

Expected<void> Builder::run(AppContext context) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display (gtk_init_check failed)");

  auto* runner = new Runner();  // lives until the process ends
  runner->app.context_ = std::make_unique<AppContext>(std::move(context));
  runner->app.arguments_ = std::move(arguments_);
  runner->app.automation_ = automation_;
  runner->app.plugins_ = std::move(plugins_);
  runner->invoke_handler = std::move(invoke_handler_);
  runner->setup = std::move(setup_);
  runner->app.emitter_ = [runner](const std::string& event, const Json& payload) {
    post_to_main([runner, event, payload] { runner->bridge.emit_to_page(event, payload); });
  };
  runner->app.window_lookup_ = [runner](const std::string& label) -> WindowHandle* {
    return runner->window_handle && runner->window_handle->label() == label ? runner->window_handle.get()
                                                                            : nullptr;
  };
  runner->core.attach(&runner->app);

  for (auto& plugin : runner->app.plugins_) plugin->setup(runner->app);

  for (const auto& window : runner->app.context().config.windows) {
    if (!window.create) continue;
    auto opened = runner->open_main_window(window);
    if (!opened) return opened;
    break;  // the shell keeps one browser window
  }

  // The setup hook runs once, after the windows have opened and before any command is delivered.
  if (runner->setup) {
    auto result = runner->setup(runner->app);
    if (!result) return result;
  }

  gtk_main();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace shell
