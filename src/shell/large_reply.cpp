#include "shell/large_reply.h"

namespace shell {

void prepare_large_replies(WebKitWebContext*) {}
bool large_reply_available() { return false; }
bool send_large_reply(WebKitWebView*, const std::string&, const std::string&) { return false; }

}  // namespace shell
