// Every command the page may name, with random arguments, the way the bridge delivers them: the
// message goes through the wire text and the parser, then the access check, the shell's core
// commands, the plugins and the dispatcher over a real database in a temporary folder. Nothing may
// crash or throw, every call is answered exactly once with a JSON text the page can read, and
// the opener hands the desktop only addresses it may open.
//
// The seed is fixed; LECTERN_FUZZ_SEED and LECTERN_FUZZ_ROUNDS choose others for a longer run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "db/states.h"
#include "fuzz_calls.h"
#include "plugin_calls.h"
#include "shell/text.h"
#include "test_support.h"

namespace {

using shell::Json;

using fuzz_calls::command_names;
using fuzz_calls::Generator;
using fuzz_calls::setting;

// The arguments through the wire: within the limit they are never refused.
Json through_the_wire(const std::string& name, const Json& args) {
  auto read = fuzz_calls::through_the_wire_text(name, args);
  EXPECT_TRUE(read.has_value()) << "arguments within the limit are never refused: " << name;
  return read ? *read : Json::object();
}

// Each answer is checked as it arrives and only a count is kept per call, so that a long run
// (LECTERN_FUZZ_ROUNDS in the thousands) needs no memory for the answers themselves.
struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> counts;
  std::vector<std::string> problems;  // the first few answers a page could not read
  std::size_t answered = 0;
  std::size_t resolved = 0;

  static std::string problem_with(const shell::Reply& reply) {
    Json parsed = Json::parse(reply.json, nullptr, false);
    if (parsed.is_discarded()) return "not JSON: " + reply.json.substr(0, 200);
    if (!reply.ok && !parsed.is_string()) return "an error that is not a text: " + reply.json.substr(0, 200);
    if (!reply.ok && parsed.get<std::string>() == "the command ended without an answer")
      return "ended without an answer";
    return {};
  }

  shell::Responder responder_for(std::size_t call, std::string name) {
    counts.push_back(0);
    return shell::Responder([this, call, name = std::move(name)](const shell::Reply& reply) {
      std::string problem = problem_with(reply);
      std::lock_guard lock(mutex);
      if (counts[call]++ == 0) {
        ++answered;
        resolved += reply.ok;
      }
      if (!problem.empty() && problems.size() < 20) problems.push_back(name + ": " + problem);
      changed.notify_all();
    });
  }
};

TEST(BridgeFuzz, EveryCallIsAnsweredOnceAndNothingCrashes) {
  const std::uint64_t seed = setting("LECTERN_FUZZ_SEED", 20261216);
  const std::uint64_t rounds = setting("LECTERN_FUZZ_ROUNDS", 100);
  SCOPED_TRACE("seed " + std::to_string(seed));

  testing_support::TempFolder folder;
  ::setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
  ::setenv("HOME", folder.path().c_str(), 1);

  std::atomic<std::size_t> emitted{0};
  plugin_calls::Shell shell([&](const std::string& event, const Json& payload) {
    // As the bridge does: the payload becomes script text.
    (void)(Json(event).dump() + payload.dump(-1, ' ', false, Json::error_handler_t::replace));
    ++emitted;
  });
  db::DbPool pool = testing_support::migrated_pool(folder);
  shell.app->state().manage(CachePoolState{pool});
  shell.app->state().manage(LibraryDbState{pool});

  Generator generate(seed, folder);
  const auto names = command_names(shell.app->context().permissions);
  Answers answers;
  std::vector<std::string> called;
  for (std::uint64_t round = 0; round < rounds; ++round) {
    for (const auto& name : names) {
      shell::InvokeBody body = generate.arguments(name);
      if (std::holds_alternative<Json>(body)) body = through_the_wire(name, std::get<Json>(body));
      shell::Responder responder;
      {
        std::lock_guard lock(answers.mutex);
        responder = answers.responder_for(called.size(), name);
      }
      called.push_back(name);
      EXPECT_NO_THROW(shell.call(name, std::move(body), responder)) << name;
    }
  }

  std::unique_lock lock(answers.mutex);
  bool all = answers.changed.wait_for(lock, std::chrono::seconds(120),
                                      [&] { return answers.answered == called.size(); });
  EXPECT_TRUE(all) << answers.answered << " of " << called.size() << " calls answered";
  lock.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a second answer would arrive by now
  lock.lock();
  for (std::size_t i = 0; i < called.size(); ++i) ASSERT_EQ(answers.counts[i], 1) << called[i];
  EXPECT_EQ(answers.problems, std::vector<std::string>{});
  EXPECT_GT(answers.resolved, 0u);
  EXPECT_GT(emitted.load(), 0u);
  EXPECT_FALSE(shell.dialogs.files.empty());
  EXPECT_FALSE(shell.dialogs.messages.empty());

  // Whatever reached the desktop was an address inside the scope, whole and without attachments.
  std::lock_guard opened_lock(shell.opened.mutex);
  for (const auto& url : shell.opened.urls) {
    EXPECT_TRUE(url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0 ||
                url.rfind("mailto:", 0) == 0 || url.rfind("tel:", 0) == 0)
        << url;
    EXPECT_EQ(url.find("attach"), std::string::npos) << url;
  }
}

// Message texts of any bytes: each is refused or read, and what is read holds only valid UTF-8,
// so that writing it out again (which every reply and event does) cannot throw.
TEST(BridgeFuzz, MessageTextsOfAnyBytesAreReadOrRefused) {
  std::mt19937_64 random(setting("LECTERN_FUZZ_SEED", 20261216));
  const std::string pieces[] = {"{",
                                "}",
                                "[",
                                "]",
                                "\"",
                                "\\",
                                ":",
                                ",",
                                "\"a\":",
                                "1",
                                "-0.5e3",
                                "null",
                                "true",
                                "u",
                                "d800",
                                "\\u",
                                "\\ud83d",
                                "\\ude00",
                                "\\udbff",
                                "\\u00e9",
                                "\\\"",
                                "\\\\",
                                "\xff",
                                "\xed\xa0\x80",
                                "\xc3",
                                "\xa9",
                                "é",
                                "𝄞",
                                " ",
                                "\\n",
                                "{\"cmd\":\"greet\",\"args\":"};
  // Inside a string, where the escapes matter most.
  const std::string string_pieces[] = {
      "a",       "\\u",  "\\ud800", "d800", "\\ud83d",      "\\ude00", "\\udbff", "\\udfff",
      "\\u00e9", "\\\"", "\\\\",    "\xff", "\xed\xa0\x80", "é",       "𝄞",       "\\n"};
  const std::uint64_t rounds = setting("LECTERN_FUZZ_ROUNDS", 100) * 200;
  std::size_t read = 0;
  for (std::uint64_t round = 0; round < rounds; ++round) {
    std::string text;
    if (round % 2) {
      text = "{\"a\":\"";
      for (std::size_t n = random() % 12; n > 0; --n)
        text += string_pieces[random() % std::size(string_pieces)];
      text += "\"}";
    } else {
      for (std::size_t n = random() % 40; n > 0; --n) text += pieces[random() % std::size(pieces)];
    }
    auto prepared = shell::bridge_json_text(text, 6);
    if (!prepared) continue;
    ASSERT_TRUE(shell::is_valid_utf8(*prepared)) << text;
    if (shell::is_valid_utf8(text)) {
      ASSERT_EQ(prepared->size(), text.size()) << "mended in place: " << text;
    }
    Json parsed = Json::parse(*prepared, nullptr, false);
    if (parsed.is_discarded()) continue;
    ++read;
    EXPECT_NO_THROW((void)parsed.dump()) << text;
  }
  EXPECT_GT(read, rounds / 4);
}

}  // namespace
