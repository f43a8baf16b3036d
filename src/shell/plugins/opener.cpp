/*
 * Serves the opener plugin. `open_url` hands the link to a UrlLauncher only when no `with` is
 * given, the link holds no control character, it is not a mailto: address asking for an
 * attachment, and the "opener" global scope allows it. A failure of any of these checks gives one
 * refusal text. A page script turns new-tab link clicks into `open_url` calls, and
 * `reveal_item_in_dir` is always refused.
 */
#include <gio/gio.h>

#include <string_view>
#include <utility>

#include "shell/args.h"
#include "shell/permissions.h"
#include "shell/plugins/plugins.h"

namespace shell::plugins {
namespace {

// C0 controls, DEL, and C1 controls (U+0080 to U+009F in UTF-8).
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // Any byte below 0x20, and 0x7F, counts. A 0xC2 lead byte followed by a byte up to 0x9F is
    // read as a C1 control.
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) return true;
  }
  return false;
}

std::string percent_decoded(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A percent sign is decoded only when two hex digits follow it, so "%4" or "%zz" stay as
    // written. Example: "%41" becomes "A".
    int high = i + 2 < text.size() && text[i] == '%' ? g_ascii_xdigit_value(text[i + 1]) : -1;
    int low = high >= 0 ? g_ascii_xdigit_value(text[i + 2]) : -1;
    if (high >= 0 && low >= 0) {
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// A mailto: address whose header fields ask the mail program to attach a file ("attach",
// "attachment", in any letter case and however often percent-encoded) would send a local file.
bool mailto_asks_to_attach(const std::string& url) {
  if (g_ascii_strncasecmp(url.c_str(), "mailto:", 7) != 0) return false;
  std::string text = url;
  // Decoding repeats until nothing changes. This ends because each pass that changes the text
  // makes it shorter. Example: "%2561ttach" becomes "%61ttach" and then "attach".
  for (;;) {
    std::string decoded = percent_decoded(text);
    if (decoded == text) break;
    text = std::move(decoded);
  }
  for (char& c : text) c = g_ascii_tolower(c);
  // The search runs on the fully decoded, lower-cased text, so an encoded separator counts as a
  // real one.
  std::size_t query = text.find('?');
  if (query == std::string::npos) return false;
  std::size_t at = query + 1;
  // Fields split at "?", "&" or ";". Only the name before "=" is checked, with leading spaces
  // dropped, and any name starting with "attach" counts. Example:
  // "mailto:a@b?subject=hi&Attach=notes.txt" returns true.
  while (at <= text.size()) {
    std::size_t end = text.find_first_of("?&;", at);
    if (end == std::string::npos) end = text.size();
    std::string_view field(text.data() + at, end - at);
    field = field.substr(0, field.find('='));
    while (!field.empty() && g_ascii_isspace(field.front())) field.remove_prefix(1);
    if (field.substr(0, 6) == "attach") return true;
    at = end + 1;
  }
  return false;
}

// Only unhandled primary clicks without Meta or Alt on a link asking for a new tab (`_blank`, Ctrl
// or Shift) are taken. Relative hrefs resolve against the page. Other schemes, or a missing
// bridge, leave the click to the browser.
const char* kLinkScript = R"JS((() => {
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  document.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const target = event.target instanceof Element ? event.target.closest('a') : null;
    if (!target || !target.href) return;
    if (!(target.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try { url = new URL(target.href, location.href); } catch { return; }
    if (!schemes.includes(url.protocol) || !window.__LECTERN_IPC__) return;
    event.preventDefault();
    window.__LECTERN_IPC__.invoke('plugin:opener|open_url', { url: url.href }).catch((e) => console.error(e));
  }, false);
})();)JS";

// The desktop's default handler of the link's scheme.
std::optional<std::string> launch_with_default_handler(const std::string& url) {
  GError* error = nullptr;
  // Success gives nothing, and a failure without a GError still yields a fixed text.
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return std::nullopt;
  std::string text = error ? error->message : "failed to open url";
  if (error) g_error_free(error);
  return text;
}

class Opener : public Plugin {
 public:
  explicit Opener(UrlLauncher launch) : launch_(std::move(launch)) {}

  std::string name() const override { return "opener"; }
  std::string page_script() const override { return kLinkScript; }

  bool handle(PluginCall& call) override {
    if (call.command == "open_url") {
      open_url(call);
      return true;
    }
    if (call.command == "reveal_item_in_dir") {
      call.responder.reject("revealing files is not supported");
      return true;
    }
    return false;
  }

 private:
  void open_url(PluginCall& call) {
    auto url_argument = read_argument_with<std::string>(call.command, call.args, "url", json_text);
    if (!url_argument) return call.responder.reject(url_argument.error());
    auto with = read_optional_argument_with<std::string>(call.command, call.args, "with", json_text);
    if (!with) return call.responder.reject(with.error());
    const std::string& url = *url_argument;
    // Only the desktop's default handler, only addresses in scope, and nothing that would make the
    // handler misread the address or send a local file.
    if (with->has_value() || has_control_character(url) || mailto_asks_to_attach(url) ||
        !in_scope(call, url)) {
      call.responder.reject("Not allowed to open url " + url);
      return;
    }
    // The launcher's failure text goes back to the page as the rejection, and success resolves
    // null.
    if (auto failure = launch_(url)) return call.responder.reject(*failure);
    call.responder.resolve(nullptr);
  }

  // Deny entries are checked first, so a URL matching both lists is refused. Without an "opener"
  // scope, or without a matching allow entry, nothing is in scope. Entries lacking a `url` key are
  // skipped.
  static bool in_scope(const PluginCall& call, const std::string& url) {
    const auto& scopes = call.app.context().permissions.global_scopes;
    auto it = scopes.find("opener");
    if (it == scopes.end()) return false;
    for (const auto& denied : it->second.deny_values)
      if (denied.contains("url") && wildcard_match(denied["url"].get<std::string>(), url)) return false;
    for (const auto& allowed : it->second.allow_values)
      if (allowed.contains("url") && wildcard_match(allowed["url"].get<std::string>(), url)) return true;
    return false;
  }

  UrlLauncher launch_;
};

}  // namespace

std::unique_ptr<Plugin> make_opener(UrlLauncher launch) {
  // An empty launcher falls back to the desktop's default handler.
  return std::make_unique<Opener>(launch ? std::move(launch) : UrlLauncher(launch_with_default_handler));
}

}  // namespace shell::plugins
