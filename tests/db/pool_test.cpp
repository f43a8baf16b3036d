// The pool: time-out texts, replacement of broken connections, and concurrent writers.
#include <gtest/gtest.h>

#include <thread>

#include "model/book_statements.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// build opens every connection up front. A lent connection goes back to the idle set when its
// holder leaves scope.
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

// With the single connection lent, a second get() waits out the whole time-out and then fails with
// that fixed text.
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
  // Opening a folder as a database fails, and build must return that open error at once rather
  // than retry until the default 30 s time-out.
  std::filesystem::create_directory(folder.path() / "library.db");  // a folder where the file should be
  auto started = std::chrono::steady_clock::now();
  auto pool = db::DbPool::build(folder.file("library.db"), db::PoolSettings{});  // a 30 s time-out
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error(), "unable to open database file");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// A connection handed back with an open transaction must not be lent again as it is. The
// uncommitted insert is gone, so the row count reads 0.
TEST(Pool, ConnectionLeftInTransactionIsReplaced) {
  TempFolder folder;
  auto pool = migrated_pool(folder, fast_settings(1));
  {
    auto connection = pool.get();
    // BEGIN with no COMMIT leaves the transaction open when the connection is returned.
    ASSERT_TRUE(
        (*connection)->execute_batch("BEGIN; INSERT INTO books VALUES ('x','t',NULL,'p',NULL,'f',1,2,0,0);"));
  }
  auto fresh = pool.get();
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_FALSE((*fresh)->in_transaction());
  auto stmt = (*fresh)->prepare("SELECT count(*) FROM books");
  ASSERT_TRUE(stmt && *stmt->step());
  EXPECT_EQ(stmt->column_int64(0), 0);
}

// Two threads, each on its own pooled connection, insert 150 books and update each one's progress.
// Any busy or locked error counts as a failure, so the test checks that concurrent writers wait
// for each other instead of failing.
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
      // current_page i and total_pages i + 1 are what the final query checks: all 300 rows must
      // satisfy total_pages = current_page + 1.
      auto updated = model::execute_update_progress(**connection, book.id, i, i + 1);
      if (!stored || !updated) {
        std::lock_guard lock(failure_mutex);
        // Only the first failure's text is kept, under the mutex, so that the assertion message
        // can show it.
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

namespace {

constexpr std::uintmax_t kMebibyte = std::uintmax_t{1} << 20;

// A missing file counts as size 0, so the comparisons work before the file or its log exists.
std::uintmax_t file_size_or_zero(const std::filesystem::path& path) {
  std::error_code ignored;
  auto size = std::filesystem::file_size(path, ignored);
  return ignored ? 0 : size;
}

// A commit of several megabytes returns before its log is folded into the file (the engine's
// own checkpoint at commit did that on the committing thread, the window's event loop for the
// cache commands); the pool folds it in the background soon after, so the log does not grow.
TEST(Pool, LargeCommitsAreCheckpointedInTheBackground) {
  TempFolder folder;
  auto pool = migrated_pool(folder, fast_settings(2));
  auto file = folder.path() / "library.db";
  {
    auto connection = pool.get();
    ASSERT_TRUE(connection);
    ASSERT_TRUE((*connection)->execute_batch("CREATE TABLE blobs (b BLOB)"));
  }
  auto before = file_size_or_zero(file);
  {
    auto connection = pool.get();
    ASSERT_TRUE((*connection)->execute_batch("INSERT INTO blobs VALUES (randomblob(8 * 1024 * 1024))"));
    // Right after an 8 MiB commit the main file has grown by less than 1 MiB, so the data still
    // sits in the log and nothing was folded in on the committing thread.
    EXPECT_LT(file_size_or_zero(file), before + kMebibyte) << "checkpointed on the committing thread";
  }
  // Polls for up to 10 s until the main file has grown by the full 8 MiB, which is the background
  // checkpoint taking effect.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (file_size_or_zero(file) < before + 8 * kMebibyte && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_GE(file_size_or_zero(file), before + 8 * kMebibyte);

  // Later commits start the log again from its beginning instead of growing it.
  auto log = folder.path() / "library.db-wal";
  std::uintmax_t log_after_second = 0;
  // Four rewrites of 8 MiB, each followed by a 1.5 s pause for the background fold. The log size
  // after the second round is the bound; the final log must not exceed it.
  for (int round = 0; round < 4; ++round) {
    {
      auto connection = pool.get();
      ASSERT_TRUE((*connection)->execute_batch("UPDATE blobs SET b = randomblob(8 * 1024 * 1024)"));
    }
    std::this_thread::sleep_for(1500ms);
    if (round == 1) log_after_second = file_size_or_zero(log);
  }
  EXPECT_LE(file_size_or_zero(log), log_after_second);
}

}  // namespace
