/*
 * Checks the shell's argument readers, the one-shot Responder, UTF-8 repair and the bridge's JSON
 * text preparation against fixed tables of inputs. Each reader takes an InvokeRequest built by
 * request_with and returns a result holding either the value or an error text that names the key
 * and the command. The tests compare those texts word for word, so any change to a reader's
 * wording must change these tables too. The state reader is the only one that also needs
 * request.app, which FakeApp supplies.
 */
#include <gtest/gtest.h>

#include "shell/args.h"
#include "shell/text.h"

namespace {

// Fills only the command name and body; tests that read managed state set request.app on the
// result themselves.
shell::InvokeRequest request_with(std::string command, shell::InvokeBody body) {
  shell::InvokeRequest request;
  request.command = std::move(command);
  request.body = std::move(body);
  return request;
}

// Only a JSON string passes, the empty string included. Each other kind is refused with its kind
// named, and a missing key reads the same as a body that is not an object, as the last case, an
// array, shows.
TEST(ArgumentReaders, TextReaderAcceptsStringsOnly) {
  struct Case {
    const char* body;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"name":"Ada"})", ""},
      {R"({"name":""})", ""},
      {R"({})", "invalid args `name` for command `greet`: command greet missing required key name"},
      {R"({"name":5})",
       "invalid args `name` for command `greet`: invalid type: integer `5`, expected a string"},
      {R"({"name":null})", "invalid args `name` for command `greet`: invalid type: null, expected a string"},
      {R"({"name":true})",
       "invalid args `name` for command `greet`: invalid type: boolean `true`, expected a string"},
      {R"({"name":[1]})",
       "invalid args `name` for command `greet`: invalid type: sequence, expected a string"},
      {R"({"name":{}})", "invalid args `name` for command `greet`: invalid type: map, expected a string"},
      {R"([1,2])", "invalid args `name` for command `greet`: command greet missing required key name"},
  };
  for (const auto& c : cases) {
    auto request = request_with("greet", shell::Json::parse(c.body));
    auto result = shell::read_text_argument(request, "name");
    // An empty expected text marks a case that must succeed.
    if (*c.expected == '\0') {
      EXPECT_TRUE(result.ok()) << c.body;
    } else {
      ASSERT_FALSE(result.ok()) << c.body;
      EXPECT_EQ(result.error(), c.expected) << c.body;
    }
  }
}

// A raw bytes body has no keys, so a keyed read fails with a message naming the bytes payload
// rather than a type.
TEST(ArgumentReaders, BytesBodyFailsEveryRead) {
  auto request = request_with("scan_book", shell::RawBytes{1, 2, 3});
  auto result = shell::read_path_argument(request, "path");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "invalid args `path` for command `scan_book`: command scan_book expected a value for key path "
            "but the IPC "
            "call used a bytes payload");
}

TEST(ArgumentReaders, PathReaderNamesPathString) {
  auto request = request_with("scan_book", shell::Json::parse(R"({"path":1.5})"));
  auto result = shell::read_path_argument(request, "path");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "invalid args `path` for command `scan_book`: invalid type: floating point `1.5`, expected path "
            "string");
  // The path comes back as written: the space and the .. segment are kept, not resolved.
  auto good = request_with("scan_book", shell::Json::parse(R"({"path":"/tmp/a b/../c.pdf"})"));
  EXPECT_EQ(shell::read_path_argument(good, "path")->string(), "/tmp/a b/../c.pdf");
}

// Both bounds of a 32-bit signed integer pass, and one past either bound fails as an invalid
// value. 3.0, a whole number written as a float, still fails as an invalid type.
TEST(ArgumentReaders, Int32ReaderEnforcesRangeAndKind) {
  struct Case {
    const char* value;
    bool ok;
    const char* reason;
  };
  const Case cases[] = {
      {"0", true, ""},
      {"-2147483648", true, ""},
      {"2147483647", true, ""},
      {"2147483648", false, "invalid value: integer `2147483648`, expected i32"},
      {"-2147483649", false, "invalid value: integer `-2147483649`, expected i32"},
      {"1.5", false, "invalid type: floating point `1.5`, expected i32"},
      {"3.0", false, "invalid type: floating point `3.0`, expected i32"},
      {"\"7\"", false, "invalid type: string \"7\", expected i32"},
      {"false", false, "invalid type: boolean `false`, expected i32"},
      {"null", false, "invalid type: null, expected i32"},
  };
  for (const auto& c : cases) {
    auto request = request_with("update_progress",
                                shell::Json::parse(std::string(R"({"currentPage":)") + c.value + "}"));
    auto result = shell::read_int32_argument(request, "currentPage");
    EXPECT_EQ(result.ok(), c.ok) << c.value;
    // The text is compared only when both the expected and the actual outcome are failures; a case
    // with the wrong outcome is already reported by the check above.
    if (!c.ok && !result.ok()) {
      EXPECT_EQ(result.error(),
                std::string("invalid args `currentPage` for command `update_progress`: ") + c.reason);
    }
  }
}

TEST(ArgumentReaders, StringDescriptionEscapesQuotesAndControls) {
  // The quote, the backslash and the newline each come back escaped inside the quoted description.
  EXPECT_EQ(shell::describe_json_value(shell::Json("a\"b\\c\nd")), "string \"a\\\"b\\\\c\\nd\"");
}

// A minimal app handle: its registry is the state the reader consults, and the data folder is a
// fixed path that no test reads.
struct FakeApp : shell::AppHandle {
  shell::StateRegistry registry;
  shell::StateRegistry& state() override { return registry; }
  std::string resolve_app_data_folder() const override { return "/nowhere"; }
};

struct PoolState {
  int id;
};

// State is found by its type, not by the field name, which only appears in the error. rfind at
// position 0 checks that the error starts with the expected text.
TEST(ArgumentReaders, StateReaderFindsRegisteredTypeOnly) {
  FakeApp app;
  auto request = request_with("get_library", shell::Json::object());
  request.app = &app;
  auto missing = shell::read_state_argument<PoolState>(request, "db");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("state not managed for field `db` on command `get_library`", 0), 0u);

  EXPECT_TRUE(app.registry.manage(PoolState{1}));
  EXPECT_FALSE(app.registry.manage(PoolState{2}));  // the first value wins
  auto found = shell::read_state_argument<PoolState>(request, "db");
  ASSERT_TRUE(found.ok());
  // The value managed first, with id 1, is the one returned.
  EXPECT_EQ((*found)->id, 1);
}

// A Responder sends at most one reply. After the first resolve, the later reject and the copy's
// resolve are dropped, so a copy shares the answered state. Destroying one that never answered
// sends a single failed reply instead.
TEST(Responder, AnswersExactlyOnceAndRejectsWhenDropped) {
  std::vector<shell::Reply> replies;
  {
    shell::Responder responder([&](shell::Reply reply) { replies.push_back(std::move(reply)); });
    responder.resolve("first");
    responder.reject("second");
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy's answer is under test
    shell::Responder copy = responder;
    copy.resolve(1);
  }
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].ok);
  // A resolved value arrives as JSON text, so a string keeps its quotes.
  EXPECT_EQ(replies[0].json, "\"first\"");

  replies.clear();
  {
    shell::Responder forgotten([&](shell::Reply reply) { replies.push_back(std::move(reply)); });
  }
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0].ok);
}

// Each byte that cannot begin a valid sequence gets its own replacement, so a two-byte cut-off
// sequence yields two and a four-byte sequence above the Unicode range yields four. NUL bytes and
// a 100000-byte prefix pass through unchanged.
TEST(ValidUtf8, EveryByteThatStartsNoValidSequenceBecomesOneReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},  // é € and a pair's character
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xFF", r},
      {"ab\xE2\x82", "ab" + r + r},              // cut off at the end
      {"\xC0\xAF|", r + r + "|"},                // an overlong form
      {"\xED\xA0\x80x", r + r + r + "x"},        // a surrogate written in UTF-8
      {"\xF4\x90\x80\x80", r + r + r + r},       // above U+10FFFF
      {"\x80\xC3\xA9\x80", r + "\xC3\xA9" + r},  // stray continuation bytes around a valid one
      {std::string("\0a\xFF\0\0", 5),
       std::string("\0a", 2) + r + std::string("\0\0", 2)},  // NULs are characters
      {std::string(100000, 'x') + "\xFF" + std::string(3, 'y'), std::string(100000, 'x') + r + "yyy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::to_valid_utf8(c.bytes), c.expected) << c.bytes.substr(0, 40);
    // is_valid_utf8 must agree with the repair: it is true exactly when repairing changes nothing.
    EXPECT_EQ(shell::is_valid_utf8(c.bytes), c.bytes == c.expected);
  }
}

// Lone surrogate escapes, in values and keys alike, become escaped replacement characters, while a
// high-low pair stays. In a high, a high and then a low, only the first high is lone. Raw invalid
// bytes are replaced as well, and every result must still parse.
TEST(BridgeJsonText, LoneSurrogatesBecomeReplacementCharacters) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"a":"x\ud800y"})", R"({"a":"x\ufffdy"})"},
      {R"({"a":"\uDC00"})", R"({"a":"\ufffd"})"},
      {R"({"a":"\ud83d\ude00"})", R"({"a":"\ud83d\ude00"})"},  // a pair stays
      {R"({"a":"\ude00\ud83d"})", R"({"a":"\ufffd\ufffd"})"},  // the wrong order does not
      {R"({"a":"\ud800\ud800\udc00"})", R"({"a":"\ufffd\ud800\udc00"})"},
      {R"({"a":"\ud800"})", R"({"a":"\ufffd"})"},
      {R"({"a":"\\ud800"})", R"({"a":"\\ud800"})"},  // an escaped reverse solidus, then plain text
      {R"({"\ud800":1})", R"({"\ufffd":1})"},
      {"{\"a\":\"\xff\"}", "{\"a\":\"\xEF\xBF\xBD\"}"},
  };
  for (const auto& c : cases) {
    // A nesting limit of 8 is far above these inputs, so none is refused for depth.
    auto text = shell::bridge_json_text(c.text, 8);
    ASSERT_TRUE(text.has_value()) << c.text;
    EXPECT_EQ(*text, c.expected) << c.text;
    // Parsing with exceptions off marks a failure as discarded instead of throwing.
    EXPECT_FALSE(shell::Json::parse(*text, nullptr, false).is_discarded()) << *text;
  }
}

TEST(BridgeJsonText, RefusesNestingPastTheLimitWithoutCountingStrings) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // A depth equal to the limit passes, and one more fails.
  EXPECT_TRUE(shell::bridge_json_text(nested(4), 4).has_value());
  EXPECT_FALSE(shell::bridge_json_text(nested(5), 4).has_value());
  // The brackets and braces inside the string, including those after an escaped quote, are not
  // counted; the structure itself is four deep.
  EXPECT_TRUE(shell::bridge_json_text(R"([[[{"a":"[[[[[{{{{\"[["}]]])", 4).has_value());
  // Depth is the deepest point of open brackets, not a total: the deepest point here is three.
  EXPECT_TRUE(shell::bridge_json_text("[[],[],[[]],{}]", 3).has_value()) << "siblings do not add up";
  // A message far deeper than any stack would hold is refused without building it.
  EXPECT_FALSE(shell::bridge_json_text(nested(1000000), shell::kMaxArgumentDepth + 1).has_value());
}

}  // namespace
