#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace vd::bench {

// Another caller asking for a guarded value's lock over and over while the benchmark runs, so the longest wait
// it met is how long the measured work held that lock.
template <class GuardedValue>
class LongestLockWait {
 public:
  LongestLockWait(GuardedValue& guarded, std::chrono::microseconds pause)
      : waiter_([this, &guarded, pause] {
          while (!stop_) {
            const auto asked = std::chrono::steady_clock::now();
            { const auto locked = guarded.lock(); }
            const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - asked;
            longest_ = std::max(longest_.load(), waited.count());
            std::this_thread::sleep_for(pause);
          }
        }) {}

  // Ends the asking; the longest wait in seconds.
  double stop() {
    stop_ = true;
    if (waiter_.joinable()) waiter_.join();
    return longest_;
  }

 private:
  std::atomic<bool> stop_ = false;
  std::atomic<double> longest_ = 0;
  std::thread waiter_;
};

}  // namespace vd::bench
