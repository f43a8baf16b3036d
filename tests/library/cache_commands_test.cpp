// The companions' cache commands over a real database.
#include <gtest/gtest.h>

#include "db/states.h"
#include "lib/cache_commands.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using shell::Json;

class CacheCommands : public ::testing::Test {
 protected:
  CacheCommands() : app(folder.path().string()) { app.state().manage(CachePoolState{pool}); }

  shell::Reply call(void (*command)(shell::InvokeRequest&), const std::string& name, Json body) {
    auto recording = std::make_shared<Recording>();
    shell::InvokeRequest request = request_for(app, name, std::move(body), recording);
    command(request);
    EXPECT_TRUE(request.responder.answered()) << name << " returned before answering";
    return recording->only();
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

TEST_F(CacheCommands, ArchiveSaveReplacesAndGetReturnsText) {
  EXPECT_EQ(get_archive("A").json, "null");
  EXPECT_TRUE(save_archive("A", R"({"characters":[1]})").ok);
  std::string first_id = scalar(pool, "SELECT id FROM archivist_cache");
  EXPECT_TRUE(save_archive("A", R"({"characters":[2]})").ok);
  EXPECT_TRUE(save_archive("a", "").ok);
  auto reply = get_archive("A");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(Json::parse(reply.json), R"({"characters":[2]})");
  EXPECT_EQ(Json::parse(get_archive("a").json), "");
  EXPECT_EQ(scalar(pool, "SELECT count(*) FROM archivist_cache WHERE book_id = 'A'"), "1");
  EXPECT_NE(scalar(pool, "SELECT id FROM archivist_cache WHERE book_id = 'A'"), first_id);
  EXPECT_EQ(scalar(pool, "SELECT length(id) FROM archivist_cache WHERE book_id = 'A'"), "36");
}

TEST_F(CacheCommands, CartographerSaveReplacesUniqueKey) {
  auto get = [&](const std::string& hash) {
    return call(lib::get_cartographer_cache, "get_cartographer_cache", {{"hash", hash}});
  };
  auto save = [&](const std::string& hash, const std::string& data) {
    return call(lib::save_cartographer_cache, "save_cartographer_cache", {{"contextHash", hash}, {"graphData", data}});
  };
  EXPECT_EQ(get("h").json, "null");
  EXPECT_TRUE(save("h", "one").ok);
  EXPECT_TRUE(save("h", "two").ok);
  EXPECT_EQ(Json::parse(get("h").json), "two");
  EXPECT_EQ(scalar(pool, "SELECT count(*) FROM cartographer_cache"), "1");
}

TEST_F(CacheCommands, FailedInsertKeepsPreviousRow) {
  ASSERT_TRUE(save_archive("book", "old").ok);
  exec(pool,
       "CREATE TRIGGER refuse BEFORE INSERT ON archivist_cache BEGIN SELECT RAISE(ABORT, 'insert refused'); END;");
  auto reply = save_archive("book", "new");
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(Json::parse(reply.json), "insert refused");
  EXPECT_EQ(Json::parse(get_archive("book").json), "old");
  // The connection went back clean: the next save works once the trigger is gone.
  exec(pool, "DROP TRIGGER refuse;");
  EXPECT_TRUE(save_archive("book", "new").ok);
  EXPECT_EQ(Json::parse(get_archive("book").json), "new");
}

TEST_F(CacheCommands, ArgumentErrorsTakeNoConnection) {
  EXPECT_EQ(Json::parse(call(lib::save_archivist_cache, "save_archivist_cache", {{"bookId", "b"}}).json),
            "invalid args `archiveJson` for command `save_archivist_cache`: command save_archivist_cache missing "
            "required key archiveJson");
  EXPECT_EQ(Json::parse(call(lib::get_cartographer_cache, "get_cartographer_cache", {{"hash", 1}}).json),
            "invalid args `hash` for command `get_cartographer_cache`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(pool.idle_count(), pool.open_count());
}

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
  EXPECT_EQ(Json::parse(recording->only().json), "timed out waiting for connection");
}

}  // namespace
