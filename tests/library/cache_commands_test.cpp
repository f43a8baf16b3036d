// The companions' cache commands over a real database.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "db/states.h"
#include "lib/cache_commands.h"
#include "replies.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using shell::Json;

// The commands reach the pool through the app's state, where the fixture places it as a
// CachePoolState. The exhausted-pool test shows that a different app with a different pool answers
// from that pool instead. folder is declared first, so it exists before pool and app use it.
class CacheCommands : public ::testing::Test {
 protected:
  CacheCommands() : app(folder.path().string()) { app.state().manage(CachePoolState{pool}); }

  // Runs one command with a fresh recording, then waits for its single reply. A command may return
  // before it answers (see the write-lock test), so the wait is needed.
  shell::Reply call(void (*command)(shell::InvokeRequest&), const std::string& name, Json body) {
    auto recording = std::make_shared<Recording>();
    shell::InvokeRequest request = request_for(app, name, std::move(body), recording);
    command(request);
    return await_only(recording);
  }

  shell::Reply save_archive(const std::string& book, const std::string& data) {
    return call(lib::save_archivist_cache, "save_archivist_cache", {{"bookId", book}, {"archiveJson", data}});
  }
  shell::Reply get_archive(const std::string& book) {
    return call(lib::get_archivist_cache, "get_archivist_cache", {{"bookId", book}});
  }

  TempFolder folder;
  db::DbPool pool = migrated_pool(folder);
  FakeApp app;
};

// A lookup with no row answers JSON null. A second save for the same book leaves one row, but with
// a new 36-character id, so a save replaces the row rather than updating it. "a" and "A" are
// separate books, and an empty text is saved and read back as "".
TEST_F(CacheCommands, ArchiveSaveReplacesAndGetReturnsText) {
  EXPECT_EQ(get_archive("A").json, "null");
  EXPECT_TRUE(save_archive("A", R"({"characters":[1]})").ok);
  std::string first_id = scalar(pool, "SELECT id FROM archivist_cache");
  EXPECT_TRUE(save_archive("A", R"({"characters":[2]})").ok);
  EXPECT_TRUE(save_archive("a", "").ok);
  auto reply = get_archive("A");
  ASSERT_TRUE(reply.ok);
  // reply.json is the stored text encoded as a JSON string, so it is parsed before the compare.
  EXPECT_EQ(Json::parse(reply.json), R"({"characters":[2]})");
  EXPECT_EQ(Json::parse(get_archive("a").json), "");
  EXPECT_EQ(scalar(pool, "SELECT count(*) FROM archivist_cache WHERE book_id = 'A'"), "1");
  EXPECT_NE(scalar(pool, "SELECT id FROM archivist_cache WHERE book_id = 'A'"), first_id);
  EXPECT_EQ(scalar(pool, "SELECT length(id) FROM archivist_cache WHERE book_id = 'A'"), "36");
}

// context_hash is unique in this table, yet saving the same hash twice succeeds. Only one row is
// left, and it holds the second data.
TEST_F(CacheCommands, CartographerSaveReplacesUniqueKey) {
  auto get = [&](const std::string& hash) {
    return call(lib::get_cartographer_cache, "get_cartographer_cache", {{"hash", hash}});
  };
  auto save = [&](const std::string& hash, const std::string& data) {
    return call(lib::save_cartographer_cache, "save_cartographer_cache",
                {{"contextHash", hash}, {"graphData", data}});
  };
  EXPECT_EQ(get("h").json, "null");
  EXPECT_TRUE(save("h", "one").ok);
  EXPECT_TRUE(save("h", "two").ok);
  EXPECT_EQ(Json::parse(get("h").json), "two");
  EXPECT_EQ(scalar(pool, "SELECT count(*) FROM cartographer_cache"), "1");
}

// The trigger makes every insert into archivist_cache abort. The save answers with the abort
// message and prints a line to stdout, and the old row survives, so the removal of the previous
// row was undone along with the failed insert.
TEST_F(CacheCommands, FailedInsertKeepsPreviousRow) {
  ASSERT_TRUE(save_archive("book", "old").ok);
  exec(pool,
       "CREATE TRIGGER refuse BEFORE INSERT ON archivist_cache BEGIN SELECT RAISE(ABORT, 'insert refused'); "
       "END;");
  ::testing::internal::CaptureStdout();
  auto reply = save_archive("book", "new");
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(Json::parse(reply.json), "insert refused");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Failed to save the story bible: insert refused\n");
  EXPECT_EQ(Json::parse(get_archive("book").json), "old");
  // The connection went back clean: the next save works once the trigger is gone.
  exec(pool, "DROP TRIGGER refuse;");
  EXPECT_TRUE(save_archive("book", "new").ok);
  EXPECT_EQ(Json::parse(get_archive("book").json), "new");

  // The map cache fails the same way, with its own wording in the printed line.
  exec(
      pool,
      "CREATE TRIGGER refuse_map BEFORE INSERT ON cartographer_cache BEGIN SELECT RAISE(ABORT, 'disk full'); "
      "END;");
  ::testing::internal::CaptureStdout();
  auto map = call(lib::save_cartographer_cache, "save_cartographer_cache",
                  {{"contextHash", "h"}, {"graphData", "[]"}});
  EXPECT_FALSE(map.ok);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Failed to save the map: disk full\n");
}

// A missing key and a wrong type are each refused with a message that names the argument and the
// command. Afterwards every open connection is idle, so none is left held.
TEST_F(CacheCommands, ArgumentErrorsTakeNoConnection) {
  EXPECT_EQ(
      Json::parse(call(lib::save_archivist_cache, "save_archivist_cache", {{"bookId", "b"}}).json),
      "invalid args `archiveJson` for command `save_archivist_cache`: command save_archivist_cache missing "
      "required key archiveJson");
  EXPECT_EQ(Json::parse(call(lib::get_cartographer_cache, "get_cartographer_cache", {{"hash", 1}}).json),
            "invalid args `hash` for command `get_cartographer_cache`: invalid type: integer `1`, expected a "
            "string");
  EXPECT_EQ(pool.idle_count(), pool.open_count());
}

// For each kind of cache, calls are answered in the order they were made, and a load issued
// right after a save sees it, although neither waits for the other before it is made.
TEST_F(CacheCommands, CallsOfOneKindAreAnsweredInOrder) {
  // The keys differ by kind: the cartographer save takes contextHash and graphData, while its
  // lookup takes hash.
  struct Kind {
    void (*save)(shell::InvokeRequest&);
    void (*get)(shell::InvokeRequest&);
    const char *save_name, *get_name, *save_key, *data_key, *get_key;
  };
  for (const Kind& kind :
       {Kind{lib::save_archivist_cache, lib::get_archivist_cache, "save_archivist_cache",
             "get_archivist_cache", "bookId", "archiveJson", "bookId"},
        Kind{lib::save_cartographer_cache, lib::get_cartographer_cache, "save_cartographer_cache",
             "get_cartographer_cache", "contextHash", "graphData", "hash"}}) {
    // Each responder holds the shared_ptr, so the log outlives any answer that arrives late. Every
    // answer is stored with the index of the call it belongs to.
    struct Log {
      std::mutex mutex;
      std::vector<std::pair<int, shell::Reply>> answers;
    };
    auto log = std::make_shared<Log>();
    // Issues a command and returns at once, without waiting for its answer.
    auto send = [&](int index, void (*command)(shell::InvokeRequest&), const char* name, Json body) {
      shell::InvokeRequest request;
      request.command = name;
      request.body = std::move(body);
      request.app = &app;
      request.responder = shell::Responder([log, index](shell::Reply reply) {
        std::lock_guard lock(log->mutex);
        log->answers.emplace_back(index, std::move(reply));
      });
      command(request);
    };
    // What each answer must be, by call: null for a save, the round's text for a load, a refusal.
    std::vector<std::string> expected;
    // Each of the 40 rounds sends a save and then a lookup; round 20 also sends a lookup with no
    // key, which must be refused. That makes 81 expected answers.
    for (int round = 0; round < 40; ++round) {
      // A large text makes an early save slower than the load behind it would be on its own.
      std::string data = std::to_string(round) + std::string(round % 10 == 0 ? 1 << 20 : 10, 'x');
      send(static_cast<int>(expected.size()), kind.save, kind.save_name,
           {{kind.save_key, "key"}, {kind.data_key, data}});
      expected.emplace_back("null");
      send(static_cast<int>(expected.size()), kind.get, kind.get_name, {{kind.get_key, "key"}});
      expected.push_back(std::to_string(round));
      if (round == 20) {
        send(static_cast<int>(expected.size()), kind.get, kind.get_name, Json::object());
        expected.emplace_back("refused");
      }
    }
    // Polls for up to 10,000 tries 1 ms apart, about ten seconds in all, until every answer has
    // arrived.
    ASSERT_TRUE([&] {
      for (int wait = 0; wait < 10'000; ++wait) {
        {
          std::lock_guard lock(log->mutex);
          if (log->answers.size() == expected.size()) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return false;
    }()) << kind.get_name;
    std::lock_guard lock(log->mutex);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const auto& [index, reply] = log->answers[i];
      // The i-th answer received must belong to the i-th call, so answers come back in the order
      // the calls were made.
      ASSERT_EQ(index, static_cast<int>(i)) << kind.get_name;
      if (expected[i] == "refused") {
        EXPECT_FALSE(reply.ok);
      } else if (expected[i] == "null") {
        EXPECT_EQ(reply.json, "null");
      } else {
        ASSERT_TRUE(reply.ok) << reply.json;
        std::string text = Json::parse(reply.json).get<std::string>();
        EXPECT_EQ(text.substr(0, text.find('x')), expected[i]) << kind.get_name;
      }
    }
  }
}

// A save that waits for another connection's write lock does not hold the calling thread (the
// window's): the call returns unanswered and is answered once the lock is gone.
TEST_F(CacheCommands, WaitForTheWriteLockDoesNotHoldTheCaller) {
  // The held connection takes an exclusive lock, so the save cannot write until the ROLLBACK.
  auto holder = pool.get();
  ASSERT_TRUE((*holder)->execute_batch("BEGIN EXCLUSIVE"));
  auto recording = std::make_shared<Recording>();
  shell::InvokeRequest request =
      request_for(app, "save_archivist_cache", {{"bookId", "b"}, {"archiveJson", "saved"}}, recording);
  lib::save_archivist_cache(request);
  // No reply has arrived yet, although lib::save_archivist_cache has already returned.
  EXPECT_EQ(recording->count(), 0u);
  ASSERT_TRUE((*holder)->execute_batch("ROLLBACK"));
  EXPECT_TRUE(await_only(recording).ok);
  EXPECT_EQ(Json::parse(get_archive("b").json), "saved");
}

// A separate pool has one connection and a 100 ms checkout timeout. `held` keeps that connection
// checked out, so the lookup cannot get one and answers with the timeout text.
TEST_F(CacheCommands, ExhaustedPoolGivesTimeoutText) {
  TempFolder other;
  auto settings = fast_settings(1);
  settings.connection_timeout = std::chrono::milliseconds(100);
  auto small = migrated_pool(other, settings);
  FakeApp small_app(other.path().string());
  small_app.state().manage(CachePoolState{small});
  auto held = small.get();
  auto recording = std::make_shared<Recording>();
  shell::InvokeRequest request;
  request.command = "get_archivist_cache";
  request.body = Json{{"bookId", "b"}};
  request.app = &small_app;
  request.responder = recording_responder(recording);
  lib::get_archivist_cache(request);
  EXPECT_EQ(Json::parse(await_only(recording).json), "timed out waiting for connection");
}

}  // namespace
