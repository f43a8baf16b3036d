#pragma once
// The async runtime: worker threads for spawned command tasks and a pool of blocking threads
// for database and file work. Neither knows anything of the window.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace shell {

class ThreadPool {
 public:
  // Threads start lazily, up to max_threads; idle ones wait for work.
  ThreadPool(std::size_t max_threads, const char* thread_name);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void submit(std::function<void()> job);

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

class Runtime {
 public:
  static Runtime& instance();

  // Starts a task on a worker thread; the caller keeps no handle.
  void spawn(std::function<void()> task) { workers_.submit(std::move(task)); }

  // Runs f on a blocking thread and waits for its result.
  template <class F>
  auto run_blocking(F&& f) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    std::packaged_task<R()> job(std::forward<F>(f));
    auto result = job.get_future();
    blocking_.submit([job = std::make_shared<std::packaged_task<R()>>(std::move(job))] { (*job)(); });
    return result.get();
  }

 private:
  Runtime();
  ThreadPool workers_;
  ThreadPool blocking_;
};

inline void spawn(std::function<void()> task) { Runtime::instance().spawn(std::move(task)); }

template <class F>
auto run_blocking(F&& f) {
  return Runtime::instance().run_blocking(std::forward<F>(f));
}

}  // namespace shell
