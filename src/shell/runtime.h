#pragma once
// The async runtime: worker threads for spawned command tasks and a pool of blocking threads
// for database and file work. Neither knows anything of the window.
//
// A task never waits on a worker for its blocking work: it hands the work to a blocking thread
// together with what to do with the result, and returns. The result is handed on from the
// blocking thread once the work is done, so a slow database keeps no worker busy and a task
// queued behind it still runs at once.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace shell {

class ThreadPool {
 public:
  // Threads start lazily, up to max_threads; idle ones wait for work.
  ThreadPool(std::size_t max_threads, const char* thread_name);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // A job that throws is dropped; what it owned (a responder, say) answers as dropped.
  void submit(std::function<void()> job);
  std::size_t max_threads() const { return max_threads_; }

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t max_threads_;
  const char* thread_name_;
  bool stopping_ = false;
};

// Runs its jobs one at a time, in the order they were handed in, on a pool's threads. It holds
// no thread while it has nothing to do. It must outlive every job handed to it.
class SerialQueue {
 public:
  explicit SerialQueue(ThreadPool& pool) : pool_(pool) {}
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void submit(std::function<void()> job);

 private:
  void run_front();

  ThreadPool& pool_;
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;
};

class Runtime {
 public:
  static Runtime& instance();

  // Starts a task on a worker thread; the caller keeps no handle.
  void spawn(std::function<void()> task) { workers_.submit(std::move(task)); }

  // Runs job on a blocking thread, then calls then(result) on that same thread. Returns at once.
  // Move-only values are fine in either callable.
  template <class F, class Then>
  void run_blocking(F&& job, Then&& then) {
    using Job = std::decay_t<F>;
    using Next = std::decay_t<Then>;
    struct Parts {
      Job job;
      Next then;
    };
    auto parts = std::make_shared<Parts>(Parts{std::forward<F>(job), std::forward<Then>(then)});
    blocking_.submit([parts = std::move(parts)] {
      if constexpr (std::is_void_v<std::invoke_result_t<Job&>>) {
        parts->job();
        parts->then();
      } else {
        parts->then(parts->job());
      }
    });
  }

  // A queue whose jobs run one after another on the blocking threads; never destroyed.
  SerialQueue& new_serial_queue() { return *new SerialQueue(blocking_); }

  std::size_t worker_threads() const { return workers_.max_threads(); }

 private:
  Runtime();
  ThreadPool workers_;
  ThreadPool blocking_;
};

inline void spawn(std::function<void()> task) {
  Runtime::instance().spawn(std::move(task));
}

template <class F, class Then>
void run_blocking(F&& job, Then&& then) {
  Runtime::instance().run_blocking(std::forward<F>(job), std::forward<Then>(then));
}

}  // namespace shell
