#include "shell/runtime.h"

#include <pthread.h>

#include <algorithm>

namespace shell {

ThreadPool::ThreadPool(std::size_t max_threads, const char* thread_name)
    : max_threads_(std::max<std::size_t>(1, max_threads)), thread_name_(thread_name) {}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void ThreadPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ < jobs_.size() && threads_.size() < max_threads_) {
      threads_.emplace_back([this] { work(); });
    }
  }
  ready_.notify_one();
}

void ThreadPool::work() {
  pthread_setname_np(pthread_self(), thread_name_);
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // stopping, nothing left
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // Dropped: the job's state goes with it.
    }
    job = nullptr;
    lock.lock();
  }
}

void SerialQueue::submit(std::function<void()> job) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    start = !running_;
    running_ = true;
  }
  if (start) pool_.submit([this] { run_front(); });
}

// Runs the queue dry on this one thread, so that a job queued behind others is not sent to the
// back of the pool's queue again.
void SerialQueue::run_front() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) {
        running_ = false;
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (...) {
      // Dropped, as in the pool; the queue goes on.
    }
  }
}

Runtime& Runtime::instance() {
  // Never destroyed: tasks may still be running when the process ends from the event loop.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

Runtime::Runtime()
    : workers_(std::max(2u, std::thread::hardware_concurrency()), "lectern-worker"),
      blocking_(64, "lectern-blocking") {}

}  // namespace shell
