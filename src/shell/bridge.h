#pragma once
// The bridge between the app's page and the native side: the page's calls arrive as script
// messages, pass the token, origin and access checks and go to the core commands, the plugins or
// the invoke handler; each is answered exactly once, large answers through shared memory.
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/core_commands.h"

namespace shell {

class Bridge {
 public:
  Bridge(App& app, const InvokeHandler& invoke_handler, CoreCommands& core);

  // The secret the page's bridge script sends with every call.
  const std::string& token() const { return token_; }
  // Receives the calls posted to the content manager's channel.
  void listen(WebKitUserContentManager* content);
  // The view whose page is answered; set once it exists.
  void serve(WebKitWebView* view) { view_ = view; }
  // Sends a named event to the page's listeners (main thread).
  void emit_to_page(const std::string& event, const Json& payload);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  void receive(JSCValue* value, WebKitScriptMessageReply* reply);
  void route_plugin_call(const std::string& name, InvokeBody body, const Responder& responder,
                         std::vector<CommandGrant> grants);
  ReplySink reply_sink(WebKitScriptMessageReply* reply);
  void return_bytes(WebKitScriptMessageReply* reply, const SealedBytes& bytes);
  void release_memory();

  App& app_;
  const InvokeHandler& invoke_handler_;
  CoreCommands& core_;
  std::string token_;
  WebKitWebView* view_ = nullptr;
  gint64 last_release_ = 0;
};

}  // namespace shell
