/*
 * Puts a time bound on blocking waits by running a watcher thread beside the test. The watcher
 * sleeps on a condition variable until the destructor sets the shared flag, or ends the whole
 * program once the limit passes.
 */
#include "support/cancel_deadline.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vd::test {

void fail_past_deadline(const std::string& what, std::chrono::milliseconds limit, const std::source_location& where) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  fmt::print(stderr, "{}:{}: Failure\n{} did not end within {} ms\n[  FAILED  ] {}.{}\n",
             where.file_name(), where.line(), what, limit.count(), test ? test->test_suite_name() : "?",
             test ? test->name() : "?");
  std::fflush(stderr);
  // Runs no destructors or exit handlers, so a stuck thread cannot delay the end; hence the
  // explicit flush before it.
  std::_Exit(EXIT_FAILURE);
}

CancelDeadline::CancelDeadline(std::string what, std::chrono::milliseconds limit, std::source_location where)
    : watcher_([this, what = std::move(what), limit, where] {
        std::unique_lock lock(mutex_);
        // Checks the flag before sleeping, so a destructor that ran first is not missed, and
        // spurious wakeups change nothing.
        if (!ended_.wait_for(lock, limit, [this] { return done_; })) {
          fail_past_deadline(what, limit, where);
        }
      }) {}

CancelDeadline::~CancelDeadline() {
  {
    const std::lock_guard lock(mutex_);
    done_ = true;
  }
  ended_.notify_one();
  watcher_.join();
}

}  // namespace vd::test
