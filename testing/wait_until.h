// Waiting in tests for a state another thread brings about: poll the condition, never sleep a guess.
#pragma once

#include <chrono>
#include <thread>

namespace qvtest {

// Polls `done` until it returns true or `timeout` passes (generous: sanitizers and loaded machines
// are slow); returns its last result.
template <typename Pred>
bool WaitUntil(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qvtest
