// Many writers at once and writers killed mid-write: every add lands, and none that answered ok
// is lost; the file stays sound and readable by the system's sqlite3.
#include <gtest/gtest.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX declares kill here, <csignal> does not
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <latch>
#include <random>
#include <set>
#include <thread>

#include "model/book_statements.h"
#include "test_support.h"

namespace {

using namespace testing_support;

// Aggregate initialization in the order of the books columns: id, title, author, path, cover,
// format, size, added_at, current_page, total_pages. Only the id changes, so every add is a
// distinct row.
model::Book book_with_id(std::string id) {
  return model::Book{std::move(id),
                     "Dropped file.txt",
                     std::nullopt,
                     "/books/Dropped file.txt",
                     std::nullopt,
                     "txt",
                     1234,
                     1'733'000'000,
                     0,
                     0};
}

// Reads every stored id through a fresh connection. If checkout fails, it records a test failure
// and returns an empty set. The loop ends on the last row or on the first step error.
std::set<std::string> stored_ids(const db::DbPool& pool) {
  std::set<std::string> ids;
  auto connection = pool.get();
  EXPECT_TRUE(connection) << connection.error();
  if (!connection) return ids;
  auto stmt = (*connection)->prepare("SELECT id FROM books");
  for (auto row = stmt->step(); row && *row; row = stmt->step()) ids.emplace(stmt->column_text(0));
  return ids;
}

// The program's own pool settings: ten connections, the full check-out and busy time-outs.
TEST(Writers, AddsStartedTogetherAllLandWhileTheLibraryIsRead) {
  TempFolder folder;
  auto pool = migrated_pool(folder, db::PoolSettings{});
  constexpr int kAdds = 2000;
  constexpr int kReads = 200;  // every eleventh call
  // i runs from 0 to 2199, and exactly 2200 / 11 = 200 of those values have i % 11 == 10 (10, 21,
  // …, 2197). So there are 200 reads, and the other 2000 threads are adds.
  static_assert((kAdds + kReads) % 11 == 0 && (kAdds + kReads) / 11 == kReads);
  // Every thread waits on the latch until all 2200 have arrived, so all calls start at once and
  // compete for the ten connections.
  std::latch start(kAdds + kReads);
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  // Failures from the threads are collected under a mutex and checked only after every thread has
  // joined.
  auto record_failure = [&](const std::string& text) {
    std::lock_guard lock(failures_mutex);
    failures.push_back(text);
  };

  std::vector<std::thread> threads;
  threads.reserve(kAdds + kReads);
  for (int i = 0; i < kAdds + kReads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      auto connection = pool.get();
      if (!connection) return record_failure(connection.error());
      if (i % 11 == 10) {  // a library load among the adds
        auto cursor = model::load_books(**connection);
        if (!cursor) return record_failure(cursor.error());
        // Each load reads all the way to the last row, so its cursor stays open while adds are
        // running on other connections.
        for (;;) {
          auto row = model::book_from_row(*cursor);
          if (!row) return record_failure(row.error());
          if (!*row) break;
        }
        return;
      }
      auto stored = model::insert_book(**connection, book_with_id("book-" + std::to_string(i)));
      if (!stored) record_failure(stored.error());
    });
  }
  for (auto& thread : threads) thread.join();

  // The message, including failures.front(), is only built when the assertion fails, which means
  // failures is not empty at that point.
  ASSERT_TRUE(failures.empty()) << failures.size() << " calls failed, the first with: " << failures.front();
  // The ids "book-" + i are all distinct, so 2000 rows prove that every add landed.
  EXPECT_EQ(stored_ids(pool).size(), static_cast<std::size_t>(kAdds));
}

// A child process adds books from a few threads and writes each id to a pipe once its add
// answered ok; it is killed with SIGKILL after a random number of answers, again and again.
TEST(Writers, KilledWriterLosesNoAcknowledgedAdd) {
  TempFolder folder;
  std::string path = folder.file("library.db");
  { auto pool = migrated_pool(folder); }

  // Ids collect across rounds. After each kill, every id acknowledged so far, in any round, must
  // still be in the file.
  std::set<std::string> acknowledged;
  // The fixed seed makes the kill points the same on each run.
  std::mt19937 random(12345);
  for (int round = 0; round < 25; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child builds its own pool after the fork. Its writers loop forever, so only the kill
    // ends it. Any failed checkout, insert or pipe write exits with code 3, 4 or 5, and the
    // WIFSIGNALED check then catches that.
    if (child == 0) {
      ::close(fds[0]);
      auto pool = db::DbPool::build(path, fast_settings(4));
      if (!pool) ::_exit(3);
      std::vector<std::thread> writers;
      writers.reserve(4);
      for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
          for (int i = 0;; ++i) {
            // Ids are unique across rounds, threads and iterations, for example "r3-t1-17".
            std::string id = "r" + std::to_string(round) + "-t" + std::to_string(t) + "-" + std::to_string(i);
            auto connection = pool->get();
            if (!connection || !model::insert_book(**connection, book_with_id(id))) ::_exit(4);
            id.push_back('\n');
            // An id is written only after its insert has returned ok. Each line is short, well
            // under PIPE_BUF, so lines from different threads never mix inside one pipe write.
            if (::write(fds[1], id.data(), id.size()) != static_cast<ssize_t>(id.size())) ::_exit(5);
          }
        });
      }
      for (auto& writer : writers) writer.join();
      ::_exit(0);
    }
    ::close(fds[1]);
    int wanted = std::uniform_int_distribution<int>(1, 400)(random);
    std::string pending;
    int seen = 0;
    char buffer[4096];
    // Reads until `wanted` full lines have arrived; a partial line waits in `pending` until its
    // newline comes. A read of 0 or an error ends the loop early, and the check on `seen` then
    // fails.
    while (seen < wanted) {
      ssize_t got = ::read(fds[0], buffer, sizeof buffer);
      if (got <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(got));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;
           pending.erase(0, end + 1), ++seen)
        acknowledged.insert(pending.substr(0, end));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with status " << status << " in round "
                                     << round;
    ASSERT_GE(seen, wanted) << "round " << round;

    // A fresh one-connection pool opens the file as the killed child left it.
    auto pool = db::DbPool::build(path, fast_settings(1));
    ASSERT_TRUE(pool) << pool.error();
    ASSERT_EQ(scalar(*pool, "PRAGMA integrity_check"), "ok") << "round " << round;
    auto ids = stored_ids(*pool);
    for (const auto& id : acknowledged) ASSERT_TRUE(ids.count(id)) << id << " answered ok but is gone";
  }

  // The system's sqlite3 reads the file as it stands after the last kill.
  if (std::system("command -v sqlite3 > /dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 command";
  // The query prints "ok" from the integrity check, then 1 if the file holds at least as many
  // books as were acknowledged.
  std::string command = "sqlite3 '" + path + "' 'PRAGMA integrity_check; SELECT count(*) >= " +
                        std::to_string(acknowledged.size()) + " FROM books;'";
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  for (int c; (c = std::fgetc(out)) != EOF;) text.push_back(static_cast<char>(c));
  EXPECT_EQ(::pclose(out), 0);
  EXPECT_EQ(text, "ok\n1\n");
}

}  // namespace
