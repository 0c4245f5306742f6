/*
 * Drives a thread-backed Runtime from outside: it spawns lambdas, blocks on results, shuts down
 * and lets idle threads retire. Tasks report back through latches, promises and atomics captured
 * by reference, so those objects must live until the tasks have ended. Each test runs under a time
 * budget, because a failure here can show as a hang and not as a wrong value.
 */
#include "platform/runtime.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "support/cancel_deadline.h"

namespace vd::platform {
namespace {

using namespace std::chrono_literals;

// A body that does not finish within `budget` fails the test and ends the process, since a hung runtime cannot
// be joined.
void within_budget(std::chrono::seconds budget, const std::function<void()>& body,
                   std::source_location where = std::source_location::current()) {
  // The default argument is evaluated at the call site, so `where` gives the caller's position and
  // not this helper's. The deadline covers the body because it lives until the function returns.
  const test::CancelDeadline deadline("the runtime", budget, where);
  body();
}

TEST(Runtime, TasksThatWaitOnEachOtherAllRun) {
  // Every task blocks until all have started: a fixed-size pool smaller than the count would hang here.
  static constexpr int kTasks = 48;
  within_budget(60s, [] {
    Runtime runtime;
    std::latch all_started(kTasks);
    std::atomic<int> finished = 0;
    for (int i = 0; i < kTasks; ++i) {
      ASSERT_TRUE(runtime.spawn([&] {
        all_started.arrive_and_wait();
        ++finished;
      }));
    }
    // The latch and counter are declared after the runtime and so are destroyed before it;
    // shutting down here lets the tasks finish while both still exist.
    runtime.shutdown();
    EXPECT_EQ(finished.load(), kTasks);
  });
}

TEST(Runtime, ShutdownRunsAcceptedTasksAndRefusesNewOnes) {
  within_budget(60s, [] {
    std::atomic<int> ran = 0;
    std::atomic<bool> refused_inside = false;
    {
      Runtime runtime;
      std::latch release(1);
      for (int i = 0; i < 8; ++i) {
        runtime.spawn([&] {
          release.wait();
          ++ran;
        });
      }
      // Shutdown waits for the eight tasks held by the latch, and only this thread opens it, so
      // calling shutdown here directly would never return.
      std::thread stopper([&] { runtime.shutdown(); });
      // A task that starts after shutdown began may not start more work.
      while (runtime.spawn([] {})) {
        std::this_thread::yield();
      }
      release.count_down();
      stopper.join();
      refused_inside = !runtime.spawn([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 8);
    EXPECT_TRUE(refused_inside.load());
  });
}

TEST(Runtime, TasksCanSpawnTasks) {
  within_budget(60s, [] {
    std::atomic<int> depth = 0;
    Runtime runtime;
    std::promise<void> deepest;
    std::function<void()> step = [&] {
      // Tasks run as a chain, each spawning the next, so exactly one call sees 50 and the promise
      // is set once; a second `set_value` would throw.
      if (++depth == 50) {
        deepest.set_value();
        return;
      }
      ASSERT_TRUE(runtime.spawn([&] { step(); }));
    };
    runtime.spawn([&] { step(); });
    deepest.get_future().wait();
    runtime.shutdown();
    EXPECT_EQ(depth.load(), 50);
  });
}

TEST(Runtime, BlockOnReturnsTheResultAndRunsInlineAfterShutdown) {
  within_budget(30s, [] {
    Runtime runtime;
    const auto caller = std::this_thread::get_id();
    EXPECT_NE(runtime.block_on([] { return std::this_thread::get_id(); }), caller);
    runtime.shutdown();
    EXPECT_EQ(runtime.block_on([] { return std::this_thread::get_id(); }), caller);
    EXPECT_EQ(runtime.block_on([] { return 41 + 1; }), 42);
  });
}

TEST(Runtime, ATaskThatThrowsIsReportedAndTheOthersRun) {
  within_budget(30s, [] {
    std::promise<std::string> reported;
    Runtime runtime(30s, [&](std::string_view what) { reported.set_value(std::string(what)); });
    runtime.spawn([] { throw std::runtime_error("boom"); });
    EXPECT_EQ(reported.get_future().get(), "boom");
    EXPECT_EQ(runtime.block_on([] { return 42; }), 42);
  });
}

TEST(Runtime, IdleThreadsRetireAndTheirSlotsAreReused) {
  within_budget(60s, [] {
    Runtime runtime(10ms);
    // Six tasks that wait for each other need six threads at once, so there are threads to retire
    // before the count can fall to zero.
    std::latch all_started(6);
    for (int i = 0; i < 6; ++i) {
      runtime.spawn([&] { all_started.arrive_and_wait(); });
    }
    while (runtime.thread_count() != 0) {
      std::this_thread::sleep_for(5ms);
    }
    std::promise<int> answer;
    runtime.spawn([&] { answer.set_value(7); });
    EXPECT_EQ(answer.get_future().get(), 7);
  });
}

TEST(Runtime, CreateAndDestroyIdleAndBusyManyTimes) {
  within_budget(120s, [] {
    for (int i = 0; i < 3000; ++i) {
      Runtime idle;
    }
    std::atomic<long> ran = 0;
    for (int i = 0; i < 1500; ++i) {
      Runtime busy(i % 2 == 0 ? std::chrono::milliseconds(0) : std::chrono::milliseconds(1000));
      for (int t = 0; t < 4; ++t) {
        busy.spawn([&ran, &busy] {
          ++ran;
          busy.spawn([&ran] { ++ran; });
        });
      }
    }
    // Inner spawns may be refused once shutdown began; outer ones never are.
    EXPECT_GE(ran.load(), 1500L * 4);
    // 1500 rounds of four outer tasks give at least 6000; if each also gets its inner one in, the
    // total is 12000.
    EXPECT_LE(ran.load(), 1500L * 8);
  });
}

}  // namespace
}  // namespace vd::platform
