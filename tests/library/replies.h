#pragma once
// Waiting for a command's answer: commands answer from the thread that finishes their work,
// often after the call itself has returned.
#include <chrono>
#include <memory>
#include <thread>

#include "test_support.h"

namespace testing_support {

// The one reply of the call, once it has come (a failed expectation after ten seconds).
inline shell::Reply await_only(const std::shared_ptr<Recording>& recording) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (recording->count() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return recording->only();
}

}  // namespace testing_support
