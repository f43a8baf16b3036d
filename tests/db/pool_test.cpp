// The pool: time-out texts, replacement of broken connections, and concurrent writers.
#include <gtest/gtest.h>

#include <thread>

#include "model/book_statements.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

TEST(Pool, OpensAllConnectionsAtBuild) {
  TempFolder folder;
  auto pool = db::DbPool::build(folder.file("library.db"), fast_settings(10));
  ASSERT_TRUE(pool) << pool.error();
  EXPECT_EQ(pool->open_count(), 10u);
  EXPECT_EQ(pool->idle_count(), 10u);
  {
    auto held = pool->get();
    ASSERT_TRUE(held);
    EXPECT_EQ(pool->idle_count(), 9u);
  }
  EXPECT_EQ(pool->idle_count(), 10u);
}

TEST(Pool, CheckOutTimesOutWhenAllAreLent) {
  TempFolder folder;
  auto settings = fast_settings(1);
  settings.connection_timeout = 150ms;
  auto pool = db::DbPool::build(folder.file("library.db"), settings);
  ASSERT_TRUE(pool) << pool.error();
  auto held = pool->get();
  ASSERT_TRUE(held);
  auto started = std::chrono::steady_clock::now();
  auto second = pool->get();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "timed out waiting for connection");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
}

TEST(Pool, BuildFailsAtOnceWhenNoConnectionOpens) {
  TempFolder folder;
  std::filesystem::create_directory(folder.path() / "library.db");  // a folder where the file should be
  auto started = std::chrono::steady_clock::now();
  auto pool = db::DbPool::build(folder.file("library.db"), db::PoolSettings{});  // a 30 s time-out
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error(), "unable to open database file");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(Pool, ConnectionLeftInTransactionIsReplaced) {
  TempFolder folder;
  auto pool = migrated_pool(folder, fast_settings(1));
  {
    auto connection = pool.get();
    ASSERT_TRUE((*connection)->execute_batch("BEGIN; INSERT INTO books VALUES ('x','t',NULL,'p',NULL,'f',1,2,0,0);"));
  }
  auto fresh = pool.get();
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_FALSE((*fresh)->in_transaction());
  auto stmt = (*fresh)->prepare("SELECT count(*) FROM books");
  ASSERT_TRUE(stmt && *stmt->step());
  EXPECT_EQ(stmt->column_int64(0), 0);
}

TEST(Pool, TwoConnectionsWritingAtOnceLoseNothing) {
  TempFolder folder;
  auto pool = migrated_pool(folder, fast_settings(4));
  constexpr int kPerWriter = 150;
  std::atomic<int> failures{0};
  std::string first_failure;
  std::mutex failure_mutex;
  auto writer = [&](const std::string& prefix) {
    for (int i = 0; i < kPerWriter; ++i) {
      auto connection = pool.get();
      if (!connection) {
        ++failures;
        continue;
      }
      model::Book book{prefix + std::to_string(i), "t", std::nullopt, "p", std::nullopt, "pdf", 1, 2, 0, 0};
      auto stored = model::insert_book(**connection, book);
      auto updated = model::execute_update_progress(**connection, book.id, i, i + 1);
      if (!stored || !updated) {
        std::lock_guard lock(failure_mutex);
        if (first_failure.empty()) first_failure = stored ? updated.error() : stored.error();
        ++failures;
      }
    }
  };
  std::thread a(writer, "a"), b(writer, "b");
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0) << first_failure;
  EXPECT_EQ(scalar(pool, "SELECT count(*) FROM books"), std::to_string(2 * kPerWriter));
  EXPECT_EQ(scalar(pool, "SELECT count(*) FROM books WHERE total_pages = current_page + 1"),
            std::to_string(2 * kPerWriter));
}

}  // namespace
