#pragma once
// Large replies (book contents) skip the message channel: the bytes go to the web process in a
// sealed memory file that our web-process extension copies into the page.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>

namespace shell {

void prepare_large_replies(WebKitWebContext* context);
bool large_reply_available();
// A fresh key naming one large reply: 128 random bits from the system, as 32 hex digits, so that
// nothing in the page can guess the key of another call's reply.
std::string new_reply_key();
bool send_large_reply(WebKitWebView* view, const std::string& id, const std::string& json_text);
// Hands the page a sealed memory file as it is (a duplicate of the descriptor is sent).
bool send_sealed_reply(WebKitWebView* view, const std::string& id, int fd, std::uint64_t length);
// Asks the web process to collect its garbage and give freed memory back to the system.
void send_release_memory(WebKitWebView* view);

}  // namespace shell
