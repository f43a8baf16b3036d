#include "db/pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace db {

using Clock = std::chrono::steady_clock;

namespace {

struct IdleConnection {
  std::unique_ptr<Connection> connection;
  Clock::time_point opened;
  Clock::time_point idle_since;
};

std::string timeout_text(const std::optional<std::string>& last_error) {
  std::string text = "timed out waiting for connection";
  if (last_error) text.append(": ").append(*last_error);
  return text;
}

}  // namespace

// The pool's shared state, guarded by one lock. A maintenance thread opens connections until
// max_size exist (retrying failures with a growing delay) and runs the recycling sweep.
class PoolCore {
 public:
  PoolCore(std::string address, PoolSettings settings, std::unique_ptr<Connection> first)
      : address_(std::move(address)),
        settings_(settings),
        next_sweep_(Clock::now() + settings.sweep_interval) {
    write_gate_->set_commit_listener([this](int frames) {
      std::lock_guard lock(mutex_);
      log_frames_ = frames;
      last_commit_ = Clock::now();
      wake_maintenance_.notify_one();
    });
    first->share_write_gate(write_gate_);
    auto at = Clock::now();
    idle_.push_back(IdleConnection{std::move(first), at, at});
    open_ = 1;
    maintenance_ = std::thread([this] { maintain(); });
  }

  ~PoolCore() {
    write_gate_->set_commit_listener(nullptr);  // lent-out connections may outlive the pool
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_maintenance_.notify_all();
    maintenance_.join();
  }

  // Waits until every connection is open, or the time-out has passed.
  Expected<void> wait_until_full() {
    std::unique_lock lock(mutex_);
    auto deadline = Clock::now() + settings_.connection_timeout;
    bool full = available_.wait_until(lock, deadline, [this] { return open_ >= settings_.max_size; });
    if (!full) return shell::fail(timeout_text(last_error_));
    return {};
  }

  struct Checkout {
    std::unique_ptr<Connection> connection;
    Clock::time_point opened;
  };

  Expected<Checkout> check_out() {
    auto deadline = Clock::now() + settings_.connection_timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
      while (!idle_.empty()) {
        IdleConnection candidate = std::move(idle_.back());
        idle_.pop_back();
        lock.unlock();
        auto tested = candidate.connection->execute_batch("SELECT 1");
        if (tested) {
          // The file may have been switched to write-ahead logging since this one opened.
          candidate.connection->relax_sync_when_logged_ahead();
          return Checkout{std::move(candidate.connection), candidate.opened};
        }
        candidate.connection.reset();
        lock.lock();
        last_error_ = tested.error();
        --open_;
        wake_maintenance_.notify_one();
      }
      if (Clock::now() >= deadline) return shell::fail(timeout_text(last_error_));
      available_.wait_until(lock, deadline);
    }
  }

  void give_back(std::unique_ptr<Connection> connection, Clock::time_point opened) {
    // A connection left inside a transaction cannot be trusted by the next holder.
    bool broken = connection->in_transaction();
    if (broken) connection.reset();
    std::lock_guard lock(mutex_);
    if (broken) {
      --open_;
      wake_maintenance_.notify_one();
      return;
    }
    idle_.push_back(IdleConnection{std::move(connection), opened, Clock::now()});
    available_.notify_one();
  }

  std::size_t idle_count() {
    std::lock_guard lock(mutex_);
    return idle_.size();
  }
  std::size_t open_count() {
    std::lock_guard lock(mutex_);
    return open_;
  }
  const PoolSettings& settings() const { return settings_; }

 private:
  void maintain() {
    auto retry_delay = std::chrono::milliseconds(400);
    auto max_delay = std::max(std::chrono::milliseconds(1), settings_.connection_timeout / 2);
    auto next_attempt = Clock::now();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      auto now = Clock::now();
      if (open_ < settings_.max_size && now >= next_attempt) {
        lock.unlock();
        auto opened = Connection::open(address_, settings_.busy_timeout_ms);
        if (opened) (*opened)->share_write_gate(write_gate_);
        lock.lock();
        if (opened) {
          auto at = Clock::now();
          idle_.push_back(IdleConnection{std::move(*opened), at, at});
          ++open_;
          last_error_.reset();
          retry_delay = std::chrono::milliseconds(400);
          available_.notify_all();
        } else {
          last_error_ = opened.error();
          next_attempt = Clock::now() + retry_delay;
          retry_delay = std::min(retry_delay * 2, max_delay);
        }
        continue;
      }
      if (log_frames_ > 0 &&
          (now - last_commit_ >= kCheckpointQuiet || log_frames_ >= kCheckpointEagerFrames)) {
        if (idle_.empty()) {
          next_checkpoint_try_ = now + std::chrono::milliseconds(50);
        } else {
          checkpoint_idle_connection(lock);
          continue;
        }
      }
      if (now >= next_sweep_) {
        sweep(now);
        next_sweep_ = now + settings_.sweep_interval;
        continue;
      }
      auto wake_at = next_sweep_;
      if (open_ < settings_.max_size) wake_at = std::min(wake_at, next_attempt);
      if (log_frames_ > 0)
        wake_at = std::min(wake_at, std::max(last_commit_ + kCheckpointQuiet, next_checkpoint_try_));
      wake_maintenance_.wait_until(lock, wake_at);
    }
  }

  // Folds the write-ahead log back into the file on an idle connection, outside the lock, once
  // commits have paused (or the log has grown large). PASSIVE never waits for readers or writers;
  // what it cannot copy yet is copied after the next commit.
  void checkpoint_idle_connection(std::unique_lock<std::mutex>& lock) {
    IdleConnection borrowed = std::move(idle_.back());
    idle_.pop_back();
    log_frames_ = 0;
    lock.unlock();
    sqlite3_wal_checkpoint_v2(borrowed.connection->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                              nullptr);
    lock.lock();
    idle_.push_back(std::move(borrowed));
    available_.notify_one();
  }

  // Closes idle connections that have been idle or alive too long; the loop reopens them.
  void sweep(Clock::time_point now) {
    auto expired = [&](const IdleConnection& c) {
      return now - c.idle_since >= settings_.idle_timeout || now - c.opened >= settings_.max_lifetime;
    };
    auto before = idle_.size();
    idle_.erase(std::remove_if(idle_.begin(), idle_.end(), expired), idle_.end());
    open_ -= before - idle_.size();
  }

  const std::string address_;
  const PoolSettings settings_;
  const std::shared_ptr<WriteGate> write_gate_ = std::make_shared<WriteGate>();
  std::mutex mutex_;
  std::condition_variable available_;         // check-outs waiting for a connection
  std::condition_variable wake_maintenance_;  // the maintenance thread
  std::deque<IdleConnection> idle_;
  std::size_t open_ = 0;  // idle and lent out
  std::optional<std::string> last_error_;
  Clock::time_point next_sweep_;
  bool stopping_ = false;
  static constexpr auto kCheckpointQuiet = std::chrono::milliseconds(200);
  static constexpr int kCheckpointEagerFrames = 4096;
  int log_frames_ = 0;  // frames in the write-ahead log after the last commit; 0 once checkpointed
  Clock::time_point last_commit_{};
  Clock::time_point next_checkpoint_try_{};
  std::thread maintenance_;
};

DbConnection::DbConnection(std::shared_ptr<PoolCore> pool, std::unique_ptr<Connection> connection,
                           Clock::time_point opened)
    : pool_(std::move(pool)), connection_(std::move(connection)), opened_(opened) {}

DbConnection& DbConnection::operator=(DbConnection&& other) noexcept {
  if (this != &other) {
    give_back();
    pool_ = std::move(other.pool_);
    connection_ = std::move(other.connection_);
    opened_ = other.opened_;
  }
  return *this;
}

DbConnection::~DbConnection() {
  give_back();
}

void DbConnection::give_back() {
  if (pool_ && connection_) pool_->give_back(std::move(connection_), opened_);
  connection_.reset();
  pool_.reset();
}

Expected<DbPool> DbPool::build(std::string address, PoolSettings settings) {
  // The first connection is opened here: a file that cannot be opened at all fails the build at
  // once with the engine's text instead of after the whole time-out.
  auto first = Connection::open(address, settings.busy_timeout_ms);
  if (!first) return shell::fail(first.error());
  auto core = std::make_shared<PoolCore>(std::move(address), settings, std::move(*first));
  if (auto full = core->wait_until_full(); !full) return shell::fail(full.error());
  return DbPool(std::move(core));
}

Expected<DbConnection> DbPool::get() const {
  auto checkout = core_->check_out();
  if (!checkout) return shell::fail(checkout.error());
  return DbConnection(core_, std::move(checkout->connection), checkout->opened);
}

std::size_t DbPool::idle_count() const {
  return core_->idle_count();
}
std::size_t DbPool::open_count() const {
  return core_->open_count();
}
const PoolSettings& DbPool::settings() const {
  return core_->settings();
}

}  // namespace db
