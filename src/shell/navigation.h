#pragma once
// Navigation policy: the view never leaves its own origin and opens no other window.
#include <webkit2/webkit2.h>

namespace shell {

void keep_to_own_origin(WebKitWebView* view);

}  // namespace shell
