#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "shell/runtime.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits (bounded) until done() holds; false when it never did.
template <class Done>
bool eventually(Done done) {
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Closed until opened; every waiter then goes on.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    opened_cv_.wait(lock, [this] { return open_; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_cv_;
  bool open_ = false;
};

TEST(Runtime, SpawnedTasksRunConcurrently) {
  std::atomic<int> started{0};
  std::atomic<bool> release{false};
  std::atomic<int> finished{0};
  for (int i = 0; i < 2; ++i)
    shell::spawn([&] {
      ++started;
      while (!release) std::this_thread::yield();
      ++finished;
    });
  // Both tasks must be running at once: neither waits for the other to finish.
  EXPECT_TRUE(eventually([&] { return started == 2; }));
  release = true;
  EXPECT_TRUE(eventually([&] { return finished == 2; }));
}

TEST(Runtime, BlockingResultIsHandedOnFromTheBlockingThread) {
  struct Seen {
    std::atomic<bool> done{false};
    int value = 0;
    std::thread::id job_thread, then_thread;
  };
  auto seen = std::make_shared<Seen>();
  auto owned = std::make_unique<int>(41);  // move-only values pass through both steps
  shell::run_blocking(
      [seen, owned = std::move(owned)] {
        seen->job_thread = std::this_thread::get_id();
        return *owned + 1;
      },
      [seen, tail = std::make_unique<int>(0)](int value) {
        seen->value = value + *tail;
        seen->then_thread = std::this_thread::get_id();
        seen->done = true;
      });
  ASSERT_TRUE(eventually([&] { return seen->done.load(); }));
  EXPECT_EQ(seen->value, 42);
  EXPECT_NE(seen->job_thread, std::this_thread::get_id());
  EXPECT_EQ(seen->then_thread, seen->job_thread);

  // A step that throws is dropped with what it holds (a responder then answers as dropped), and
  // the blocking threads go on.
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  shell::run_blocking([] { return 1; },
                      [held = std::move(held)](int) { throw std::runtime_error("step failed"); });
  EXPECT_TRUE(eventually([&] { return watch.expired(); }));
  std::atomic<bool> after{false};
  shell::run_blocking([] {}, [&] { after = true; });
  EXPECT_TRUE(eventually([&] { return after.load(); }));
}

// Tasks whose blocking work waits must leave the workers free: with more such tasks than worker
// threads, a quick task spawned after them still runs while all of them wait.
TEST(Runtime, WaitingBlockingWorkHoldsNoWorker) {
  auto& runtime = shell::Runtime::instance();
  const std::size_t waiting = runtime.worker_threads() * 2;
  auto gate = std::make_shared<Gate>();
  auto tasks_returned = std::make_shared<std::atomic<std::size_t>>(0);
  auto answered = std::make_shared<std::atomic<std::size_t>>(0);
  for (std::size_t i = 0; i < waiting; ++i)
    shell::spawn([gate, tasks_returned, answered] {
      shell::run_blocking([gate] { gate->wait(); }, [answered] { ++*answered; });
      ++*tasks_returned;
    });
  std::atomic<bool> quick{false};
  shell::spawn([&] { quick = true; });
  EXPECT_TRUE(eventually([&] { return quick.load(); }));
  EXPECT_TRUE(eventually([&] { return tasks_returned->load() == waiting; }));
  EXPECT_EQ(answered->load(), 0u);
  gate->open();
  EXPECT_TRUE(eventually([&] { return answered->load() == waiting; }));
}

TEST(Runtime, SerialQueueRunsJobsOneAtATimeInOrder) {
  auto& queue = shell::Runtime::instance().new_serial_queue();
  struct Log {
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
  };
  auto log = std::make_shared<Log>();
  const int jobs = 200;
  for (int i = 0; i < jobs; ++i)
    queue.submit([log, i] {
      if (++log->running > 1) log->overlapped = true;
      if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      --log->running;
      if (i == 7) throw std::runtime_error("a failing job does not stop the queue");
      std::lock_guard lock(log->mutex);
      log->order.push_back(i);
    });
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(log->mutex);
    return log->order.size() == jobs - 1;
  }));
  EXPECT_FALSE(log->overlapped.load());
  std::vector<int> expected;
  for (int i = 0; i < jobs; ++i)
    if (i != 7) expected.push_back(i);
  std::lock_guard lock(log->mutex);
  EXPECT_EQ(log->order, expected);
}

}  // namespace
