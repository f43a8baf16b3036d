/*
 * Wraps the SQLite C handles: a Connection opens the database and prepares statements, either for
 * one use or into its own cache under a caller's key, and hands each out as a Statement. A
 * Statement finalizes a handle it owns, but only resets and clears the bindings of a borrowed
 * cached one; the cache keeps that handle until the Connection's destructor finalizes it. The
 * order of use is prepare or cached, then the binds, then step or execute, then column reads while
 * a row is current. Connections that share a WriteGate take write_turn before a write, and
 * relax_sync_when_logged_ahead may route write-ahead-log commits to that gate.
 */
#include "db/sqlite.h"

#include <chrono>
#include <utility>

namespace db {

// The source's handle becomes null, so its destructor releases nothing and each handle is
// finalized or reset once only.
Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), owned_(other.owned_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The current handle goes first: overwriting stmt_ without this would leak an owned handle or
    // leave a cached one mid-step with its old bindings.
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    owned_ = other.owned_;
  }
  return *this;
}

Statement::~Statement() {
  release();
}

void Statement::release() {
  // Default-constructed and moved-from statements hold null and have nothing to release.
  if (!stmt_) return;
  if (owned_) {
    sqlite3_finalize(stmt_);
  } else {
    // The cached handle stays in the connection's map; the reset rewinds it and clearing sets
    // every parameter back to NULL, so the next borrower inherits no values.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  stmt_ = nullptr;
}

std::string Statement::error_text() const {
  // The message belongs to the connection that owns the statement, so it is that connection's
  // latest error.
  return sqlite3_errmsg(sqlite3_db_handle(stmt_));
}

Expected<void> Statement::bind_text(int index, std::string_view text) {
  // SQLITE_TRANSIENT: the engine copies the text, so the caller's buffer may go at once.
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    return shell::fail(error_text());
  return {};
}

Expected<void> Statement::bind_int32(int index, std::int32_t value) {
  if (sqlite3_bind_int(stmt_, index, value) != SQLITE_OK) return shell::fail(error_text());
  return {};
}

Expected<void> Statement::bind_int64(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return shell::fail(error_text());
  return {};
}

Expected<void> Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return shell::fail(error_text());
  return {};
}

Expected<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any other code, such as busy or a constraint failure, becomes a failure with the connection's
  // message.
  return shell::fail(error_text());
}

Expected<int> Statement::execute() {
  for (;;) {
    auto stepped = step();
    if (!stepped) return shell::fail(stepped.error());
    if (!*stepped) break;
  }
  // Counts rows changed by the connection's most recent completed INSERT, UPDATE or DELETE; a
  // statement that writes nothing, such as a SELECT, reports what the last write left.
  return sqlite3_changes(sqlite3_db_handle(stmt_));
}

bool Statement::column_is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::string_view Statement::column_text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // A null pointer (an SQL NULL) becomes an empty view; otherwise the view points into the
  // statement's own buffer and holds only until the next step, reset or finalize.
  if (!text) return {};
  // The length is read after the text, as the engine requires, and lets the view hold embedded NUL
  // bytes.
  return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::int64_t Statement::column_int64(int column) const {
  return sqlite3_column_int64(stmt_, column);
}
std::int32_t Statement::column_int32(int column) const {
  return sqlite3_column_int(stmt_, column);
}
const char* Statement::column_name(int column) const {
  return sqlite3_column_name(stmt_, column);
}

Expected<std::unique_ptr<Connection>> Connection::open(const std::string& address, int busy_timeout_ms) {
  sqlite3* handle = nullptr;
  // NOMUTEX means the engine does no locking of its own for this connection, so two threads must
  // never use it at once.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(address.c_str(), &handle, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open may still allocate a handle; its message is preferred, and sqlite3_close
    // accepts null as well.
    std::string message = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    sqlite3_close(handle);
    return shell::fail(message);
  }
  sqlite3_extended_result_codes(handle, 0);
  std::unique_ptr<Connection> connection(new Connection(handle, busy_timeout_ms));
  sqlite3_busy_timeout(handle, busy_timeout_ms);
  // Deleting a book must take its highlights with it (ON DELETE CASCADE).
  if (auto on = connection->execute_batch("PRAGMA foreign_keys=ON"); !on) return shell::fail(on.error());
  return connection;
}

void Connection::relax_sync_when_logged_ahead() {
  // Only a successful relaxation sets the flag, so a call after a failed attempt tries again.
  if (sync_relaxed_) return;
  std::string mode;
  auto read_mode = [](void* out, int, char** values, char**) {
    if (values[0]) *static_cast<std::string*>(out) = values[0];
    return 0;
  };
  // Errors (a file that is no database) leave the engine's stricter default in place.
  if (sqlite3_exec(db_, "PRAGMA journal_mode", read_mode, &mode, nullptr) != SQLITE_OK || mode != "wal")
    return;
  sync_relaxed_ = execute_batch("PRAGMA synchronous=NORMAL").ok();
  // With a listener the engine's own checkpoint at commit is replaced by the listener's.
  if (sync_relaxed_ && gate_ && gate_->has_commit_listener()) {
    // The hook forwards each commit's frame count in the log to the gate; installing it replaces
    // the engine's automatic checkpoint, which also runs through this hook.
    sqlite3_wal_hook(
        db_,
        [](void* gate, sqlite3*, const char*, int frames) {
          static_cast<WriteGate*>(gate)->committed(frames);
          return SQLITE_OK;
        },
        gate_.get());
  }
}

Expected<std::unique_lock<std::timed_mutex>> Connection::write_turn() {
  // An empty lock owns no mutex, so the caller can hold and drop it exactly like a real turn.
  if (!gate_ || in_transaction()) return std::unique_lock<std::timed_mutex>{};
  std::unique_lock lock(gate_->turn, std::defer_lock);
  // With the default 5000 ms a write waits up to five seconds for the pool's other connections,
  // then fails with the same text as the engine's own lock time-out.
  if (!lock.try_lock_for(std::chrono::milliseconds(busy_timeout_ms_)))
    return shell::fail("database is locked");
  return lock;
}

Connection::~Connection() {
  // Every cached statement is finalized before the close, since the engine will not close a
  // connection with live statements.
  for (auto& [key, stmt] : cache_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

Expected<void> Connection::execute_batch(const std::string& sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    // The engine's own message is preferred; it must be freed with sqlite3_free, which ignores
    // null.
    std::string text = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return shell::fail(text);
  }
  return {};
}

Expected<sqlite3_stmt*> Connection::prepare_raw(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The explicit length means sql need not end with NUL; PERSISTENT tells the engine the statement
  // will be kept and reused.
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                              nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return shell::fail(error_message());
  }
  // Text holding only whitespace or comments prepares without error but yields no statement.
  if (!stmt) return shell::fail("the statement text is empty");
  ++prepare_count_;
  return stmt;
}

Expected<Statement> Connection::prepare(std::string_view sql) {
  auto stmt = prepare_raw(sql);
  if (!stmt) return shell::fail(stmt.error());
  return Statement(*stmt, true);
}

Expected<Statement> Connection::cached(const std::string& key, std::string_view sql) {
  auto it = cache_.find(key);
  if (it == cache_.end()) {
    auto stmt = prepare_raw(sql);
    if (!stmt) return shell::fail(stmt.error());
    // Later calls with this key return the stored handle and ignore sql, so one key must always go
    // with the same text; two borrows alive at once would share one handle.
    it = cache_.emplace(key, *stmt).first;
  }
  return Statement(it->second, false);
}

}  // namespace db
