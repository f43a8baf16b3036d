#pragma once
// Large replies (book contents) skip the message channel: the bytes go to the web process in a
// sealed memory file that our web-process extension copies into the page.
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

void prepare_large_replies(WebKitWebContext* context);
bool large_reply_available();
bool send_large_reply(WebKitWebView* view, const std::string& id, const std::string& json_text);

}  // namespace shell
