#include <gtest/gtest.h>

#include <csignal>

#include "lib/app_context.h"
#include "lib/dispatch.h"
#include "shell/plugins/plugins.h"

namespace {

using shell::plugins::deep_link_from_arguments;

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
  EXPECT_EQ(shell::plugins::case_insensitive_pattern("pdf"), "*.[pP][dD][fF]");
  EXPECT_EQ(shell::plugins::case_insensitive_pattern("md"), "*.[mM][dD]");
  EXPECT_EQ(shell::plugins::case_insensitive_pattern("7z"), "*.7[zZ]");
}

TEST(Dispatcher, SelectsCommandsByExactName) {
  for (const char* name : {"Greet", "greet ", "get_libraryx", "get_librarx", "delete_boo", "", "plugin:greet"}) {
    std::vector<shell::Reply> replies;
    shell::InvokeRequest request;
    request.command = name;
    request.body = shell::Json{{"name", "x"}};
    request.responder = shell::Responder([&](shell::Reply reply) { replies.push_back(reply); });
    EXPECT_FALSE(lib::dispatch_invoke(request)) << name;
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
       shell::Json("invalid args `name` for command `greet`: command greet missing required key name").dump()},
      {{{"name", 3}}, false,
       shell::Json("invalid args `name` for command `greet`: invalid type: integer `3`, expected a string").dump()},
  };
  for (const auto& c : cases) {
    std::vector<shell::Reply> replies;
    shell::InvokeRequest request;
    request.command = "greet";
    request.body = c.body;
    request.responder = shell::Responder([&](shell::Reply reply) { replies.push_back(reply); });
    EXPECT_TRUE(lib::dispatch_invoke(request));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].ok, c.ok);
    EXPECT_EQ(replies[0].json, c.json);
  }
  EXPECT_EQ(lib::greeting_for("").rfind("Hello, ! ", 0), 0u);
}

TEST(AppContext, VersionParsingAndFatalContextFailure) {
  auto version = lib::parse_semantic_version("0.1.0");
  EXPECT_EQ(version.minor, 1u);
  EXPECT_THROW(lib::parse_semantic_version("0.1"), std::invalid_argument);
  EXPECT_EXIT(lib::build_context_on_thread([]() -> shell::AppContext { throw std::runtime_error("broken constant"); }),
              ::testing::ExitedWithCode(101),
              "thread 'app-context' failed while creating the application context: broken constant\n"
              "the generated application context failed during creation");
}

// Not the exit-101 path: the process ends at once, naming the size that could not be had.
TEST(AppContext, FailedAllocationOnTheContextThreadReportsItsSize) {
  static volatile std::size_t size = std::size_t{1} << 46;
  static char* volatile kept = nullptr;
  EXPECT_EXIT(lib::build_context_on_thread([]() -> shell::AppContext {
                kept = new char[size];
                kept[0] = 1;
                throw std::runtime_error("unreachable");
              }),
              ::testing::KilledBySignal(SIGABRT), "memory allocation of 70368744177664 bytes failed\n");
}

}  // namespace
