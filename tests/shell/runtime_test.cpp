#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "shell/runtime.h"

namespace {

TEST(Runtime, SpawnedTasksRunConcurrentlyAndBlockingJobsReturnValues) {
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
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (started < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(started.load(), 2);
  release = true;
  while (finished < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(finished.load(), 2);

  EXPECT_EQ(shell::run_blocking([] { return 41 + 1; }), 42);
  std::thread::id caller = std::this_thread::get_id();
  EXPECT_NE(shell::run_blocking([] { return std::this_thread::get_id(); }), caller);
}

}  // namespace
