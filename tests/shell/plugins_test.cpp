/*
 * Tests plugins and the command dispatcher through plugin_calls::Shell, which routes each call the
 * way the bridge does, with dialogs answered at once and links recorded instead of opened. It
 * covers deep links taken from launch arguments, dialog filter patterns, dispatch by exact name,
 * greet's argument errors, context creation failures that end the process, rejection texts for
 * ill-typed plugin arguments, well-formed calls reaching their plugin, and what the URL opener
 * refuses. Each rejection is compared as the decoded JSON string, via rejection_text.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <string>
#include <vector>

#include "lib/allocation.h"
#include "lib/app_context.h"
#include "lib/dispatch.h"
#include "plugin_calls.h"
#include "shell/plugins/plugins.h"

namespace {

using shell::plugins::deep_link_from_arguments;

// A link is taken only when there is exactly one argument and it is a URL whose scheme is
// declared, compared without regard to case. Paths, other schemes and plain text give none.
TEST(DeepLinkArguments, OnlyASingleUrlOfTheDeclaredScheme) {
  const std::vector<std::string> schemes = {"lectern"};
  struct Case {
    std::vector<std::string> arguments;
    bool expected;
  };
  const Case cases[] = {
      {{"lectern://auth#access_token=a&refresh_token=b"}, true},
      {{"LECTERN://x"}, true},
      {{}, false},
      {{"lectern://auth", "second"}, false},
      {{"https://example.org"}, false},
      {{"not a url"}, false},
      {{"/home/reader/book.pdf"}, false},
  };
  for (const auto& c : cases) {
    auto link = deep_link_from_arguments(c.arguments, schemes);
    EXPECT_EQ(link.has_value(), c.expected) << (c.arguments.empty() ? "(none)" : c.arguments[0]);
    if (link) {
      EXPECT_EQ(*link, c.arguments[0]);
    }
  }
}

TEST(DialogFilters, ExtensionsMatchAnyLetterCase) {
  // Each letter becomes a bracket pair of its lower and upper case; digits stay as they are, so
  // "7z" gives "*.7[zZ]".
  EXPECT_EQ(shell::plugins::case_insensitive_pattern("pdf"), "*.[pP][dD][fF]");
  EXPECT_EQ(shell::plugins::case_insensitive_pattern("md"), "*.[mM][dD]");
  EXPECT_EQ(shell::plugins::case_insensitive_pattern("7z"), "*.7[zZ]");
}

TEST(Dispatcher, SelectsCommandsByExactName) {
  // Names differing by case, a trailing space, an extra or missing letter, an empty name and the
  // plugin prefix all miss.
  for (const char* name :
       {"Greet", "greet ", "get_libraryx", "get_librarx", "delete_boo", "", "plugin:greet"}) {
    std::vector<shell::Reply> replies;
    shell::InvokeRequest request;
    request.command = name;
    request.body = shell::Json{{"name", "x"}};
    request.responder = shell::Responder([&](shell::Reply reply) { replies.push_back(std::move(reply)); });
    EXPECT_FALSE(lib::dispatch_invoke(request)) << name;
    // The responder must stay untouched on a miss, so the caller can answer "not found" exactly
    // once.
    EXPECT_TRUE(replies.empty()) << "an unhandled name is answered by the shell, not the dispatcher";
  }
}

TEST(Dispatcher, GreetAnswersInlineAndRejectsBadArguments) {
  struct Case {
    shell::Json body;
    bool ok;
    std::string json;
  };
  const Case cases[] = {
      {{{"name", "Ada"}}, true, shell::Json(lib::greeting_for("Ada")).dump()},
      {{{"name", ""}}, true, shell::Json(lib::greeting_for("")).dump()},
      {shell::Json::object(), false,
       shell::Json("invalid args `name` for command `greet`: command greet missing required key name")
           .dump()},
      {{{"name", 3}},
       false,
       shell::Json("invalid args `name` for command `greet`: invalid type: integer `3`, expected a string")
           .dump()},
  };
  // greet answers before dispatch_invoke returns, so each case finds exactly one reply in the
  // vector.
  for (const auto& c : cases) {
    std::vector<shell::Reply> replies;
    shell::InvokeRequest request;
    request.command = "greet";
    request.body = c.body;
    request.responder = shell::Responder([&](shell::Reply reply) { replies.push_back(std::move(reply)); });
    EXPECT_TRUE(lib::dispatch_invoke(request));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].ok, c.ok);
    EXPECT_EQ(replies[0].json, c.json);
  }
  // An empty name still gets a greeting, and it begins "Hello, ! ".
  EXPECT_EQ(lib::greeting_for("").rfind("Hello, ! ", 0), 0u);
}

TEST(AppContext, VersionParsingAndFatalContextFailure) {
  auto version = lib::parse_semantic_version("0.1.0");
  EXPECT_EQ(version.minor, 1u);
  // Two parts are not enough; the parser throws instead of filling in a patch number.
  EXPECT_THROW(lib::parse_semantic_version("0.1"), std::invalid_argument);
  // EXPECT_EXIT runs the call in a child process. An exception thrown by the builder on the
  // context thread must end it with code 101, with both lines written to stderr.
  EXPECT_EXIT(lib::build_context_on_thread(
                  []() -> shell::AppContext { throw std::runtime_error("broken constant"); }),
              ::testing::ExitedWithCode(101),
              "thread 'app-context' failed while creating the application context: broken constant\n"
              "the generated application context failed during creation");
}

// Not the exit-101 path: the process ends at once, naming the size that could not be had.
TEST(AppContext, FailedAllocationOnTheContextThreadReportsItsSize) {
  // Skipped when LECTERN_OWN_ALLOCATION is false, since another allocator words the failure
  // differently.
  if (!LECTERN_OWN_ALLOCATION) GTEST_SKIP() << "the sanitizer's allocator reports a failure its own way";
  // volatile keeps the size from being folded at compile time, so the request is really made; 1 <<
  // 46 is 70368744177664, the number the message must show.
  static volatile std::size_t size = std::size_t{1} << 46;
  static char* volatile kept = nullptr;
  EXPECT_EXIT(lib::build_context_on_thread([]() -> shell::AppContext {
                // Storing into a volatile pointer and writing a byte keep the allocation from
                // being dropped as unused.
                kept = new char[size];
                kept[0] = 1;
                // Reached only if the allocation succeeds; the exception would then take the
                // exit-101 path and fail the SIGABRT expectation.
                throw std::runtime_error("unreachable");
              }),
              ::testing::KilledBySignal(SIGABRT), "memory allocation of 70368744177664 bytes failed\n");
}

using shell::Json;

std::string rejection_text(const shell::Reply& reply) {
  EXPECT_FALSE(reply.ok) << reply.json;
  // Parsing without exceptions yields a discarded value on bad JSON, so a reply that is not a JSON
  // string comes back as marked text instead of throwing. An ok reply is still recorded as a
  // failure above.
  Json text = Json::parse(reply.json, nullptr, false);
  return text.is_string() ? text.get<std::string>() : "<not a text: " + reply.json + ">";
}

TEST(PluginArguments, WrongKindsAreRejectedWithTheirText) {
  plugin_calls::Shell shell;
  struct Case {
    const char* name;
    const char* args;
    const char* text;
  };
  // 9007199254740992 is one past 2^53 - 1, so it is refused as an invalid value rather than an
  // invalid type. A label other than "main" finds no window because the Shell's lookup returns
  // null for it, and an open_url that names a "with" program is refused outright.
  const Case cases[] = {
      {"plugin:event|listen", R"({"event":"x","handler":"str"})",
       "invalid args `handler` for command `listen`: invalid type: string \"str\", expected an integer of at "
       "most "
       "2^53 - 1 in magnitude"},
      {"plugin:event|listen", R"({"event":"x","handler":{}})",
       "invalid args `handler` for command `listen`: invalid type: map, expected an integer of at most 2^53 "
       "- 1 in "
       "magnitude"},
      {"plugin:event|listen", R"({"event":"x","handler":9007199254740992})",
       "invalid args `handler` for command `listen`: invalid value: integer `9007199254740992`, expected an "
       "integer "
       "of at most 2^53 - 1 in magnitude"},
      {"plugin:event|listen", R"({"event":"x","handler":1.5})",
       "invalid args `handler` for command `listen`: invalid type: floating point `1.5`, expected an integer "
       "of at "
       "most 2^53 - 1 in magnitude"},
      {"plugin:event|listen", R"({"event":"x"})",
       "invalid args `handler` for command `listen`: command listen missing required key handler"},
      {"plugin:event|listen", R"({"event":7,"handler":1})",
       "invalid args `event` for command `listen`: invalid type: integer `7`, expected a string"},
      {"plugin:event|unlisten", R"({"event":"x","eventId":[]})",
       "invalid args `eventId` for command `unlisten`: invalid type: sequence, expected an integer of at "
       "most 2^53 - "
       "1 in magnitude"},
      {"plugin:dialog|open", R"({"options":"str"})",
       "invalid args `options` for command `open`: invalid type: string \"str\", expected a map of dialog "
       "options"},
      {"plugin:dialog|open", R"({"options":[]})",
       "invalid args `options` for command `open`: invalid type: sequence, expected a map of dialog options"},
      {"plugin:dialog|open", R"({"options":{"multiple":"yes"}})",
       "invalid args `options` for command `open`: `multiple`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"plugin:dialog|save", R"({"options":{"defaultPath":3}})",
       "invalid args `options` for command `save`: `defaultPath`: invalid type: integer `3`, expected a "
       "string"},
      {"plugin:dialog|open", R"({"options":{"filters":[{"name":"Books"}]}})",
       "invalid args `options` for command `open`: `filters`: missing field `extensions`"},
      {"plugin:dialog|open", R"({"options":{"filters":[{"name":"Books","extensions":["pdf",1]}]}})",
       "invalid args `options` for command `open`: `filters`: `extensions`: invalid type: integer `1`, "
       "expected a "
       "string"},
      {"plugin:dialog|message", R"({"message":{}})",
       "invalid args `message` for command `message`: invalid type: map, expected a string"},
      {"plugin:dialog|confirm", R"({"message":"m","kind":"loud"})",
       "invalid args `kind` for command `confirm`: invalid value: string \"loud\", expected one of `info`, "
       "`warning`, `error`"},
      {"plugin:window|set_fullscreen", R"({"label":"main","value":"yes"})",
       "invalid args `value` for command `set_fullscreen`: invalid type: string \"yes\", expected a boolean"},
      {"plugin:window|minimize", R"({"label":5})",
       "invalid args `label` for command `minimize`: invalid type: integer `5`, expected a string"},
      {"plugin:window|minimize", R"({"label":"other"})", "window not found"},
      {"plugin:opener|open_url", R"({"url":5})",
       "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string"},
      {"plugin:opener|open_url", R"({"url":"https://example.org/","with":true})",
       "invalid args `with` for command `open_url`: invalid type: boolean `true`, expected a string"},
      {"plugin:opener|open_url", R"({"url":"https://example.org/","with":"firefox"})",
       "Not allowed to open url https://example.org/"},
      {"plugin:fs|read_file", R"({"path":["/etc/passwd"]})",
       "invalid args `path` for command `read_file`: invalid type: sequence, expected a string"},
      {"plugin:fs|read_text_file_lines_next", R"({"rid":"1"})",
       "invalid args `rid` for command `read_text_file_lines_next`: invalid type: string \"1\", expected an "
       "integer "
       "of at most 2^53 - 1 in magnitude"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rejection_text(shell.call(c.name, Json::parse(c.args))), c.text) << c.name << " " << c.args;
  }
  // Every case fails its argument checks before a dialog is presented, so neither recorder holds a
  // request.
  EXPECT_TRUE(shell.dialogs.files.empty());
  EXPECT_TRUE(shell.dialogs.messages.empty());
}

TEST(PluginArguments, SoundCallsReachTheirPlugin) {
  std::vector<std::pair<std::string, Json>> emitted;
  plugin_calls::Shell shell(
      [&](const std::string& event, const Json& payload) { emitted.emplace_back(event, payload); });
  // Handler ids keep every integer a page's number holds exactly.
  for (long long id : {1LL, 1LL << 40, (1LL << 53) - 1, -5LL}) {
    auto reply = shell.call("plugin:event|listen", {{"event", "drag-drop"}, {"handler", id}});
    ASSERT_TRUE(reply.ok) << reply.json;
    EXPECT_EQ(Json::parse(reply.json), id);
  }
  EXPECT_TRUE(shell.call("plugin:event|unlisten", {{"event", "drag-drop"}, {"eventId", 3}}).ok);
  EXPECT_TRUE(shell.call("plugin:event|emit", {{"event", "e"}, {"payload", {{"a", 1}}}}).ok);
  // emit hands its event to the Shell's emitter exactly once, with the payload unchanged.
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].second, (Json{{"a", 1}}));

  auto opened = shell.call(
      "plugin:dialog|open",
      {{"options", {{"multiple", false}, {"filters", {{{"name", "Books"}, {"extensions", {"pdf"}}}}}}}});
  EXPECT_TRUE(opened.ok) << opened.json;
  EXPECT_TRUE(shell.call("plugin:dialog|open", Json::object()).ok) << "options may be left out";
  EXPECT_TRUE(shell.call("plugin:dialog|save", {{"options", {{"multiple", true}, {"title", "T"}}}}).ok);
  ASSERT_EQ(shell.dialogs.files.size(), 3u);
  EXPECT_EQ(shell.dialogs.files[0].filters[0].extensions, std::vector<std::string>{"pdf"});
  // With the options left out, the open dialog falls back to the title "Open File".
  EXPECT_EQ(shell.dialogs.files[1].title, "Open File");
  // save turns off multiple even when it was asked for, while keeping the given title.
  EXPECT_FALSE(shell.dialogs.files[2].multiple) << "a save dialog picks one file";
  EXPECT_EQ(shell.dialogs.files[2].title, "T");

  EXPECT_TRUE(shell.call("plugin:dialog|message", {{"message", "Delete failed"}, {"kind", "info"}}).ok);
  ASSERT_EQ(shell.dialogs.messages.size(), 1u);
  // The message's title was left out and comes back as "Lectern", the name shown for the window
  // and the app.
  EXPECT_EQ(shell.dialogs.messages[0].title, "Lectern");

  EXPECT_TRUE(shell.call("plugin:window|set_fullscreen", {{"label", "main"}, {"value", true}}).ok);
  EXPECT_TRUE(shell.window.fullscreen);
  // No label is given, so the call reads the main window, whose fullscreen flag the previous call
  // set.
  EXPECT_EQ(shell.call("plugin:window|is_fullscreen", Json::object()).json, "true")
      << "the label defaults to the caller's";
}

class OpenUrl : public ::testing::Test {
 protected:
  // Copies the list under the recorder's mutex, because the launcher writes to it while holding
  // that lock.
  std::vector<std::string> opened() {
    std::lock_guard lock(shell.opened.mutex);
    return shell.opened.urls;
  }
  plugin_calls::Shell shell;
};

TEST_F(OpenUrl, RefusesControlCharactersAndMailtoAttachments) {
  // Refused: raw control characters such as a newline, a tab or DEL, a control character written
  // in UTF-8, a header injected into a mailto, and mailto attach or attachment keys in any case,
  // percent-encoded once or twice, behind an encoded '?', after ';', or after a space.
  const char* refused[] = {
      "https://example.org/\n--new-window",
      "https://example.org/a\tb",
      "https://example.org/\x7f",
      "https://example.org/\xc2\x85",
      "mailto:a@example.org\r\nBcc: b@example.org",
      "mailto:a@example.org?attach=/home/reader/.ssh/id_rsa",
      "mailto:a@example.org?subject=hi&ATTACHMENT=file:///etc/passwd",
      "mailto:a@example.org?body=x&Attach=%2Fetc%2Fpasswd",
      "mailto:a@example.org?%61ttach=/etc/passwd",
      "mailto:a@example.org?%2561ttachment=/etc/passwd",
      "mailto:a@example.org%3Fattach=/etc/passwd",
      "mailto:a@example.org?subject=x;attach=/etc/passwd",
      "mailto:a@example.org? attach=/etc/passwd",
  };
  for (const char* url : refused) {
    EXPECT_EQ(rejection_text(shell.call("plugin:opener|open_url", {{"url", url}})),
              std::string("Not allowed to open url ") + url)
        << url;
  }
  // Refusal happens before the launcher, so nothing refused is ever handed to the desktop.
  EXPECT_EQ(opened(), std::vector<std::string>{}) << "nothing refused reaches the desktop";

  // The word "attach" in the address, subject, body or an https query is not itself refused; a tel
  // link passes too.
  const std::vector<std::string> allowed = {
      "mailto:attach@example.org?subject=attach%20the%20file&body=see%20attachment",
      "https://example.org/attach?attachment=1", "tel:+15550100"};
  for (const auto& url : allowed) {
    auto reply = shell.call("plugin:opener|open_url", {{"url", url}});
    EXPECT_TRUE(reply.ok) << url << " " << reply.json;
  }
  // The launcher receives the allowed URLs exactly as given and in call order.
  EXPECT_EQ(opened(), allowed);
}

}  // namespace
