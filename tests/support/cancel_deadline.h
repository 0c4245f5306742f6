#pragma once

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <source_location>
#include <string>
#include <thread>

namespace vd::test {

// How long a cancel (a stop, a pause) may take to be seen before the test counts it as missed.
inline constexpr std::chrono::seconds kCancelDeadline{10};

// Reports the test as failed, `what` not having ended within `limit`, and ends the test program: a thread that
// missed its cancel cannot be stopped, and waiting for it would hang the run until the CTest limit.
[[noreturn]] void fail_past_deadline(const std::string& what, std::chrono::milliseconds limit,
                                     const std::source_location& where);

// Bounds a blocking wait on the test's own thread that only a seen cancel ends: from construction to destruction.
class CancelDeadline {
 public:
  explicit CancelDeadline(std::string what, std::chrono::milliseconds limit = kCancelDeadline,
                          std::source_location where = std::source_location::current());
  CancelDeadline(const CancelDeadline&) = delete;
  CancelDeadline& operator=(const CancelDeadline&) = delete;
  ~CancelDeadline();

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread watcher_;
};

// The result of a run that a cancel should have ended, waited for at most `limit`. Also spares the caller the
// destructor of a std::async future, which would wait for a stuck run without any bound.
template <class T>
T result_within(std::future<T>& run, const std::string& what, std::chrono::milliseconds limit = kCancelDeadline,
                std::source_location where = std::source_location::current()) {
  if (run.wait_for(limit) != std::future_status::ready) {
    fail_past_deadline(what, limit, where);
  }
  return run.get();
}

}  // namespace vd::test
