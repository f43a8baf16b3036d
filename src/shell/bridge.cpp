#include "shell/bridge.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdio>
#include <optional>
#include <utility>

#include "shell/large_reply.h"
#include "shell/main_loop.h"
#include "shell/origin.h"
#include "shell/page_scripts.h"
#include "shell/permissions.h"
#include "shell/text.h"

namespace shell {
namespace {

constexpr const char* kChannel = "lectern";
constexpr std::size_t kLargeReplyBytes = std::size_t{4} << 20;

std::string random_token() {
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char part[16];
    std::snprintf(part, sizeof part, "%08x", g_random_int());
    token += part;
  }
  return token;
}

// Every reply travels as the reply's message text: a plain string that the engine carries to
// the page without making a JavaScript value in this process. (A value reply is read through
// the engine's own shared script context, which it recycles after ten idle seconds; a value
// made in any other context is read there without that context's lock and corrupted the heap.)
// The page's bridge tells our framed texts from the engine's own failures.
void return_text(WebKitScriptMessageReply* reply, std::string text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) text = to_valid_utf8(text);
  webkit_script_message_reply_return_error_message(reply, text.c_str());
  webkit_script_message_reply_unref(reply);
}

void refuse(WebKitScriptMessageReply* reply, const std::string& text) {
  webkit_script_message_reply_ref(reply);
  return_text(reply, "0" + Json(text).dump());
}

// A string property of a posted object, or nothing.
std::optional<std::string> string_property(JSCValue* value, const char* name) {
  if (!jsc_value_is_object(value)) return std::nullopt;
  JSCValue* property = jsc_value_object_get_property(value, name);
  std::optional<std::string> text;
  if (property && jsc_value_is_string(property)) {
    char* chars = jsc_value_to_string(property);
    if (chars) text = chars;
    g_free(chars);
  }
  if (property) g_object_unref(property);
  return text;
}

}  // namespace

Bridge::Bridge(App& app, const InvokeHandler& invoke_handler, CoreCommands& core)
    : app_(app), invoke_handler_(invoke_handler), core_(core), token_(random_token()) {}

void Bridge::listen(WebKitUserContentManager* content) {
  g_signal_connect(content, "script-message-with-reply-received::lectern", G_CALLBACK(on_message), this);
  // Only the bridge's own script world has the channel; the page's world and its frames have none.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel, kBridgeWorld);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
  static_cast<Bridge*>(self)->receive(value, reply);
  return TRUE;
}

// Hands a reply back on the main thread, exactly once; large ones take the shared-memory route.
ReplySink Bridge::reply_sink(WebKitScriptMessageReply* reply) {
  webkit_script_message_reply_ref(reply);
  return [this, reply](Reply answer) {
    post_to_main([this, reply, answer = std::move(answer)]() mutable {
      if (answer.ok && answer.bytes) {
        return_bytes(reply, *answer.bytes);
        return;
      }
      if (answer.ok && answer.json.size() >= kLargeReplyBytes && large_reply_available()) {
        std::string id = new_reply_key();
        if (send_large_reply(view_, id, answer.json)) {
          answer.json.clear();
          answer.json.shrink_to_fit();
          return_text(reply, "L" + id);
          return;
        }
      }
      return_text(reply, (answer.ok ? "1" : "0") + answer.json);
    });
  };
}

// Bytes go to the page in their memory file, the reply only names them ("B" and the id); without
// the web-process extension they travel as base64 text after "b".
void Bridge::return_bytes(WebKitScriptMessageReply* reply, const SealedBytes& bytes) {
  if (large_reply_available()) {
    std::string id = new_reply_key();
    if (send_sealed_reply(view_, id, bytes.fd, bytes.length)) {
      return_text(reply, "B" + id);
      return;
    }
  }
  std::string text = "b";
  if (bytes.length) {
    void* mapped = mmap(nullptr, bytes.length, PROT_READ, MAP_PRIVATE, bytes.fd, 0);
    if (mapped == MAP_FAILED) {
      return_text(reply, "0" + Json("the bytes could not be read back").dump());
      return;
    }
    gchar* encoded = g_base64_encode(static_cast<const guchar*>(mapped), bytes.length);
    munmap(mapped, bytes.length);
    text += encoded;
    g_free(encoded);
  }
  return_text(reply, std::move(text));
}

// Garbage collection in the web process and freed memory handed back to the system, here too;
// at most once a second, whoever asks. The engine's memory cache (decoded pictures, a closed
// book's resources) is emptied first, so that the collection also finds what only it held.
void Bridge::release_memory() {
  gint64 now = g_get_monotonic_time();
  if (now - last_release_ < G_USEC_PER_SEC) return;
  last_release_ = now;
  if (WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(view_))
    webkit_website_data_manager_clear(data, WEBKIT_WEBSITE_DATA_MEMORY_CACHE, 0, nullptr, nullptr, nullptr);
  send_release_memory(view_);
  malloc_trim(0);
}

void Bridge::receive(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Only the main frame at the app's own origin gets the token.
  const char* page_uri = webkit_web_view_get_uri(view_);
  bool local = is_own_origin(page_uri);
  // The bridge's world posts the token and the call's JSON text, two strings; the call wraps the
  // arguments in one more object, and a deeper one is never parsed.
  std::optional<std::string> token = string_property(value, "token");
  std::optional<std::string> call = string_property(value, "call");
  if (!token || *token != token_ || !call || !local) {
    refuse(reply, "IPC call refused: the caller is not the application's own page");
    return;
  }
  std::optional<std::string> text = bridge_json_text(*call, kMaxArgumentDepth + 1);
  call.reset();
  if (!text) {
    refuse(reply, "IPC call refused: the arguments are nested more than " +
                      std::to_string(kMaxArgumentDepth) + " levels deep");
    return;
  }
  Json message = Json::parse(*text, nullptr, false);
  if (!message.is_object()) {
    refuse(reply, "invalid IPC message: the call is not a JSON object");
    return;
  }
  if (!message.contains("cmd") || !message["cmd"].is_string()) {
    refuse(reply, "invalid IPC message: missing command name");
    return;
  }
  std::string name = message["cmd"].get<std::string>();
  InvokeBody body = Json::object();
  if (message.contains("bytes") && message["bytes"].is_string()) {
    gsize length = 0;
    guchar* decoded = g_base64_decode(message["bytes"].get_ref<const std::string&>().c_str(), &length);
    body = RawBytes(decoded, decoded + length);
    g_free(decoded);
  } else if (message.contains("args")) {
    body = std::move(message["args"]);
  }

  Responder responder(reply_sink(reply));
  CallOrigin origin{"main", "main", local, page_uri ? page_uri : ""};
  const auto& permissions = app_.context().permissions;
  AccessDecision decision = check_access(permissions, name, origin);
  if (!decision.allowed) {
    responder.reject(decision.rejection);
    return;
  }
  if (name == "release_memory") {
    release_memory();
    responder.resolve(nullptr);
    return;
  }
  if (name.rfind("plugin:", 0) == 0) {
    route_plugin_call(name, std::move(body), responder, std::move(decision.grants));
    return;
  }
  InvokeRequest request{name, std::move(body), &app_, "main", responder, {}};
  bool handled = invoke_handler_ && invoke_handler_(request);
  if (!handled) responder.reject("Command " + name + " not found");
}

void Bridge::route_plugin_call(const std::string& name, InvokeBody body, const Responder& responder,
                               std::vector<CommandGrant> grants) {
  std::string rest = name.substr(7);
  auto bar = rest.find('|');
  std::string plugin_name = bar == std::string::npos ? rest : rest.substr(0, bar);
  std::string command = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
  Json args = std::holds_alternative<Json>(body) ? std::get<Json>(std::move(body)) : Json::object();
  PluginCall call{command, std::move(args), responder, std::move(grants), "main", app_};
  bool handled = core_.handle(plugin_name, call);
  if (!handled) {
    if (Plugin* plugin = app_.plugin(plugin_name)) handled = plugin->handle(call);
  }
  if (!handled) responder.reject("Command " + command + " not found");
}

void Bridge::emit_to_page(const std::string& event, const Json& payload) {
  std::string script = "window.__LECTERN_IPC__&&window.__LECTERN_IPC__.emit(" + Json(event).dump() + "," +
                       payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace shell
