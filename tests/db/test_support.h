#pragma once
// Shared fixtures of the database and command tests: temporary folders, a fake application
// handle, a responder that records its answers, and a migrated pool over a real file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/migrations.h"
#include "db/pool.h"
#include "shell/invoke.h"

namespace testing_support {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lectern-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

class FakeApp : public shell::AppHandle {
 public:
  explicit FakeApp(std::string folder) : folder_(std::move(folder)) {}
  shell::StateRegistry& state() override { return registry_; }
  std::string resolve_app_data_folder() const override { return folder_; }

 private:
  std::string folder_;
  shell::StateRegistry registry_;
};

// Every reply a responder delivered (a correct command delivers exactly one).
struct Recording {
  std::mutex mutex;
  std::vector<shell::Reply> replies;

  std::size_t count() {
    std::lock_guard lock(mutex);
    return replies.size();
  }
  shell::Reply only() {
    std::lock_guard lock(mutex);
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? shell::Reply{false, "<no reply>"} : replies.front();
  }
};

inline shell::Responder recording_responder(const std::shared_ptr<Recording>& recording) {
  return shell::Responder([recording](shell::Reply reply) {
    std::lock_guard lock(recording->mutex);
    recording->replies.push_back(std::move(reply));
  });
}

// A call of `name` from the page with `body`, answered into `recording`.
inline shell::InvokeRequest request_for(shell::AppHandle& app, const std::string& name, shell::Json body,
                                        const std::shared_ptr<Recording>& recording) {
  shell::InvokeRequest request;
  request.command = name;
  request.body = std::move(body);
  request.app = &app;
  request.responder = recording_responder(recording);
  return request;
}

inline db::PoolSettings fast_settings(std::size_t size = 4) {
  db::PoolSettings settings;
  settings.max_size = size;
  settings.connection_timeout = std::chrono::milliseconds(2000);
  return settings;
}

// A pool over folder/library.db with every migration applied.
inline db::DbPool migrated_pool(const TempFolder& folder, db::PoolSettings settings = fast_settings()) {
  auto pool = db::DbPool::build(folder.file("library.db"), settings);
  if (!pool) throw std::runtime_error(pool.error());
  auto connection = pool->get();
  if (!connection) throw std::runtime_error(connection.error());
  auto applied = db::run_pending_migrations(connection->get(), db::builtin_migrations());
  if (!applied) throw std::runtime_error(applied.error());
  return *pool;
}

// Runs one SQL text on a fresh connection of the pool and yields the first column of the first row.
inline std::string scalar(const db::DbPool& pool, const std::string& sql) {
  auto connection = pool.get();
  if (!connection) return "<" + connection.error() + ">";
  auto stmt = (*connection)->prepare(sql);
  if (!stmt) return "<" + stmt.error() + ">";
  auto row = stmt->step();
  if (!row) return "<" + row.error() + ">";
  if (!*row) return "<no row>";
  return stmt->column_is_null(0) ? "NULL" : std::string(stmt->column_text(0));
}

inline void exec(const db::DbPool& pool, const std::string& sql) {
  auto connection = pool.get();
  ASSERT_TRUE(connection) << connection.error();
  auto done = (*connection)->execute_batch(sql);
  ASSERT_TRUE(done) << done.error();
}

}  // namespace testing_support
