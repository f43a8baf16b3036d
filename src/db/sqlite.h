#pragma once
// A small RAII layer over the SQLite C API: one connection, its prepared statements (owned or
// borrowed from the connection's cache), binding, stepping and column access. Every error is the
// engine's message, which is also the display text the commands answer with.
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "shell/expected.h"

namespace db {

using shell::Expected;

class Connection;

// A prepared statement in use. An owned statement is finalized when it goes; a borrowed one
// (from the connection's cache) is reset and its bindings cleared, so that every path out of a
// use leaves it ready for the next.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3_stmt* stmt, bool owned) : stmt_(stmt), owned_(owned) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1.
  Expected<void> bind_text(int index, std::string_view text);
  Expected<void> bind_int32(int index, std::int32_t value);
  Expected<void> bind_int64(int index, std::int64_t value);
  Expected<void> bind_null(int index);

  // True when a row is ready, false when the statement is done.
  Expected<bool> step();
  // Steps until done; yields the number of rows the statement changed.
  Expected<int> execute();

  bool column_is_null(int column) const;
  std::string_view column_text(int column) const;  // empty for NULL
  std::int64_t column_int64(int column) const;
  std::int32_t column_int32(int column) const;
  const char* column_name(int column) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  std::string error_text() const;
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  bool owned_ = false;
};

// Shared by the connections of one pool: a write waits here for the others of this process, in
// turn, rather than polling the engine's lock against them. Only another process's writer is
// then left to the engine's busy time-out.
struct WriteGate {
  std::timed_mutex turn;

  // Commits into the write-ahead log report here instead of checkpointing on the committing
  // thread (the cache commands run on the window's event loop, and folding a multi-megabyte
  // log back into the file there stalled the page). The pool's maintenance thread checkpoints.
  void set_commit_listener(std::function<void(int frames)> listener) {
    std::lock_guard lock(listener_mutex);
    on_commit = std::move(listener);
  }
  bool has_commit_listener() {
    std::lock_guard lock(listener_mutex);
    return static_cast<bool>(on_commit);
  }
  void committed(int frames) {
    std::lock_guard lock(listener_mutex);
    if (on_commit) on_commit(frames);
  }

 private:
  std::mutex listener_mutex;
  std::function<void(int)> on_commit;
};

class Connection {
 public:
  // Opens read-write, creating the file when missing, with URI file names allowed. Foreign keys
  // are switched on and a busy time-out is set, so that a write meeting another connection's
  // lock waits for it instead of failing at once.
  static Expected<std::unique_ptr<Connection>> open(const std::string& address, int busy_timeout_ms = 5000);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const { return db_; }

  // Runs a batch of statements (sqlite3_exec).
  Expected<void> execute_batch(const std::string& sql);
  // A statement prepared for one use and finalized after it.
  Expected<Statement> prepare(std::string_view sql);
  // The cached prepared statement under key, prepared from sql on its first use.
  Expected<Statement> cached(const std::string& key, std::string_view sql);

  // Once the file is in write-ahead-log mode, commits sync at checkpoints only
  // (synchronous=NORMAL): a commit that returned then survives a crash of the process, though
  // not a power cut. With a rollback journal the engine's full syncing stays.
  void relax_sync_when_logged_ahead();

  void share_write_gate(std::shared_ptr<WriteGate> gate) { gate_ = std::move(gate); }
  // Waits for this connection's turn to write (at most the busy time-out) when it is outside a
  // transaction; inside one, or without a gate, there is nothing to wait for. Hold the lock for
  // the whole write statement.
  Expected<std::unique_lock<std::timed_mutex>> write_turn();

  int changes() const { return sqlite3_changes(db_); }
  bool in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
  std::string error_message() const { return sqlite3_errmsg(db_); }

  // How many times this connection has prepared a statement (cached or not).
  std::size_t prepare_count() const { return prepare_count_; }
  std::size_t cached_count() const { return cache_.size(); }

 private:
  Connection(sqlite3* db, int busy_timeout_ms) : db_(db), busy_timeout_ms_(busy_timeout_ms) {}
  Expected<sqlite3_stmt*> prepare_raw(std::string_view sql);

  sqlite3* db_;
  int busy_timeout_ms_;
  std::shared_ptr<WriteGate> gate_;
  bool sync_relaxed_ = false;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
  std::size_t prepare_count_ = 0;
};

}  // namespace db
