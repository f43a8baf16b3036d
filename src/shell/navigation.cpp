/*
 * Keeps the view to its own origin. Navigations may go only to the own origin, about:, the
 * origin's blob: addresses or data: addresses. Main-frame responses may come only from the own
 * origin or about:. Every request for a new window is refused.
 */
#include "shell/navigation.h"

#include <string_view>

#include "shell/origin.h"

namespace shell {
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  // New-window requests are ignored here, and the "create" handler in keep_to_own_origin returns
  // no view as well.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view text = uri ? uri : "";
    bool allowed = is_own_origin(uri) || text.rfind("about:", 0) == 0 ||
                   text.rfind("blob:app://lectern/", 0) == 0 || text.rfind("data:", 0) == 0;
    if (!allowed) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // Only the main frame's main resource is checked, so subresources pass. A data: or blob: address
  // that passed the navigation check is refused at this stage.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
      const char* uri =
          webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
      if (!is_own_origin(uri) && std::string_view(uri ? uri : "").rfind("about:", 0) != 0) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
  }
  // FALSE leaves the decision to the default handling.
  return FALSE;
}

}  // namespace

void keep_to_own_origin(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(
      view, "create",
      G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
      nullptr);
}

}  // namespace shell
