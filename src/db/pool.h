#pragma once
// The connection pool over library.db. All connections are opened when the pool is built and
// kept open; a check-out tests its connection with "SELECT 1" and waits at most the connection
// time-out for one; a background thread replaces connections that were closed and recycles old
// or long-idle ones. The connections share one write gate, so this process writes one at a time.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "db/sqlite.h"
#include "shell/expected.h"

namespace db {

struct PoolSettings {
  std::size_t max_size = 10;
  std::chrono::milliseconds connection_timeout{30'000};
  std::chrono::milliseconds max_lifetime{1'800'000};
  std::chrono::milliseconds idle_timeout{600'000};
  std::chrono::milliseconds sweep_interval{30'000};
  int busy_timeout_ms = 5000;
};

class PoolCore;

// One checked-out connection; goes back to the pool when destroyed.
class DbConnection {
 public:
  DbConnection(DbConnection&&) noexcept = default;
  DbConnection& operator=(DbConnection&&) noexcept;
  DbConnection(const DbConnection&) = delete;
  DbConnection& operator=(const DbConnection&) = delete;
  ~DbConnection();

  Connection& operator*() const { return *connection_; }
  Connection* operator->() const { return connection_.get(); }
  Connection& get() const { return *connection_; }

 private:
  friend class DbPool;
  DbConnection(std::shared_ptr<PoolCore> pool, std::unique_ptr<Connection> connection,
               std::chrono::steady_clock::time_point opened);
  void give_back();

  std::shared_ptr<PoolCore> pool_;
  std::unique_ptr<Connection> connection_;
  std::chrono::steady_clock::time_point opened_;
};

// Shared, reference-counted handle of one pool: copies share the same pool.
class DbPool {
 public:
  // Opens one connection over address (failing at once when it cannot), starts opening the
  // others up to max_size and waits, at most the connection time-out, until all are open.
  static Expected<DbPool> build(std::string address, PoolSettings settings = {});

  // Waits at most the connection time-out. The error text is "timed out waiting for connection",
  // with ": " and the last connection error when one is recorded.
  Expected<DbConnection> get() const;

  std::size_t idle_count() const;
  std::size_t open_count() const;  // idle and lent out
  const PoolSettings& settings() const;

 private:
  explicit DbPool(std::shared_ptr<PoolCore> core) : core_(std::move(core)) {}
  std::shared_ptr<PoolCore> core_;
};

}  // namespace db
