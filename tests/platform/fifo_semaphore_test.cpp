/*
 * Checks FifoSemaphore through its public calls: permits are counted, blocked and queued requests
 * are served in arrival order, and a cancel, a deadline or a close ends a wait without a permit.
 * Tests that need a queue take the free permit first, so that later acquire or enqueue calls have
 * to wait. They then poll waiting() before starting the next step, because thread start order
 * alone would not fix the arrival order. Threads report back through futures, atomics or vectors
 * guarded by a mutex.
 */
#include "platform/fifo_semaphore.h"

#include <atomic>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/cancel_deadline.h"

namespace vd::platform {
namespace {

using namespace std::chrono_literals;

// A failed ASSERT returns from this helper and not from the test that called it, so the test
// records the failure and runs on.
template <class Predicate>
void eventually(Predicate predicate) {
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (!predicate()) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "never came true";
    std::this_thread::sleep_for(1ms);
  }
}

// Returns as soon as at least this many are queued; a longer queue passes too.
void wait_until_waiting(const FifoSemaphore& semaphore, std::size_t count) {
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (semaphore.waiting() < count) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "waiters never queued";
    std::this_thread::yield();
  }
}

TEST(FifoSemaphore, GrantsInArrivalOrder) {
  const FifoSemaphore semaphore(1);
  auto held = semaphore.try_acquire();
  ASSERT_TRUE(held);

  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 8; ++i) {
    waiters.emplace_back([&, i] {
      // The permit is declared before the lock, so it is released after the lock. The number is
      // thus recorded before the next waiter can be granted its turn, which makes the order in the
      // vector the order of the grants.
      auto permit = semaphore.acquire(CancelToken());
      ASSERT_TRUE(permit);
      std::lock_guard lock(order_mutex);
      order.push_back(i);
    });
    // Thread i + 1 starts once thread i is seen in the queue. For i = 2 this waits for three
    // waiters, so the expected order is certain.
    wait_until_waiting(semaphore, static_cast<std::size_t>(i) + 1);
  }
  held.reset();
  for (auto& waiter : waiters) {
    waiter.join();
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(semaphore.available(), 1u);
}

TEST(FifoSemaphore, TryAcquireCountsPermits) {
  const FifoSemaphore semaphore(2);
  auto first = semaphore.try_acquire();
  auto second = semaphore.try_acquire();
  EXPECT_TRUE(first && second);
  EXPECT_FALSE(semaphore.try_acquire());
  second.reset();
  // The permit from this call is a temporary and goes back at the end of the statement. permits()
  // still reads 2 with the first permit out, since it gives the capacity and not the free count.
  EXPECT_TRUE(semaphore.try_acquire());
  EXPECT_EQ(semaphore.permits(), 2u);
}

TEST(FifoSemaphore, MovedPermitIsReleasedOnce) {
  const FifoSemaphore semaphore(1);
  auto permit = semaphore.try_acquire();
  ASSERT_TRUE(permit);
  {
    // The permit now belongs to the inner variable. Destroying the moved-from one must give
    // nothing back, so available() stays 0 until the block ends and then becomes 1, not 2.
    FifoSemaphore::Permit moved = std::move(*permit);
    permit.reset();
    EXPECT_EQ(semaphore.available(), 0u);
  }
  EXPECT_EQ(semaphore.available(), 1u);
}

TEST(FifoSemaphore, CancelledWaiterLeavesTheQueueToTheNext) {
  const FifoSemaphore semaphore(1);
  auto held = semaphore.try_acquire();
  CancelToken first_token;
  // The lambda passes out just a bool; a permit it was granted goes back before the future is
  // ready.
  auto first = std::async(std::launch::async, [&] { return semaphore.acquire(first_token).has_value(); });
  wait_until_waiting(semaphore, 1);
  auto second = std::async(std::launch::async, [&] { return semaphore.acquire(CancelToken()).has_value(); });
  wait_until_waiting(semaphore, 2);

  first_token.cancel();
  // The permit is still held here, so nothing but the cancel can have ended this wait.
  EXPECT_FALSE(test::result_within(first, "the cancelled waiter"));
  held.reset();
  EXPECT_TRUE(test::result_within(second, "the next waiter"));
}

TEST(FifoSemaphore, DeadlineEndsTheWait) {
  const FifoSemaphore semaphore(1);
  auto held = semaphore.try_acquire();
  const auto token = CancelToken().with_deadline(CancelToken::Clock::now() + 100ms);
  // The held permit stays out, so the deadline is what ends this call. The count of 0 afterwards
  // shows that the expired waiter took itself off the queue.
  EXPECT_FALSE(semaphore.acquire(token));
  EXPECT_EQ(semaphore.waiting(), 0u);
}

TEST(FifoSemaphore, CloseWakesWaitersAndKeepsHeldPermitsValid) {
  const FifoSemaphore semaphore(1);
  auto held = semaphore.try_acquire();
  std::vector<std::future<bool>> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.push_back(std::async(std::launch::async, [&] { return semaphore.acquire(CancelToken()).has_value(); }));
  }
  wait_until_waiting(semaphore, 4);
  semaphore.close();
  for (auto& waiter : waiters) {
    EXPECT_FALSE(test::result_within(waiter, "a waiter woken by the close"));
  }
  // This token does not trip, so the call would block for good if a closed semaphore still queued
  // its callers.
  EXPECT_FALSE(semaphore.acquire(CancelToken()));
  EXPECT_FALSE(semaphore.try_acquire());
  held.reset();
  // A permit handed out before the close is still counted when it comes back.
  EXPECT_EQ(semaphore.available(), 1u);
}

TEST(FifoSemaphore, ReplacedSemaphoreTakesBackItsOwnPermits) {
  auto current = std::make_unique<FifoSemaphore>(1);
  auto old_permit = current->try_acquire();
  ASSERT_TRUE(old_permit);
  // The assignment destroys the first semaphore while its permit is out, so the permit has to stay
  // usable without that object. Given back to the wrong semaphore, it would raise the count to 4.
  current = std::make_unique<FifoSemaphore>(3);
  EXPECT_EQ(current->available(), 3u);
  old_permit.reset();  // returns to the replaced semaphore, whose last handle is already gone
  EXPECT_EQ(current->available(), 3u);
}

// Creates and destroys idle and busy semaphores many times; a lost wake-up or a use after free shows up as a hang
// (caught by the time budget) or under the sanitizers.
TEST(FifoSemaphore, CreateAndDestroyIdleAndBusyManyTimes) {
  auto run = std::async(std::launch::async, [] {
    for (int round = 0; round < 2000; ++round) {
      const FifoSemaphore idle(2);
      // The capacity cycles through 1, 2 and 3, below the four workers, so the workers can
      // outnumber the permits.
      FifoSemaphore busy(1 + round % 3);
      std::atomic<int> inside{0};
      std::atomic<bool> over_limit{false};
      CancelToken token;
      std::vector<std::thread> workers;
      for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&busy, &inside, &over_limit, token] {
          for (int i = 0; i < 3; ++i) {
            auto permit = busy.acquire(token);
            if (!permit) {
              return;
            }
            // fetch_add returns the count before the addition. With 2 permits, a third thread
            // inside would read 2, and 2 + 1 > 2 sets the flag.
            if (inside.fetch_add(1) + 1 > static_cast<int>(busy.permits())) {
              over_limit = true;
            }
            inside.fetch_sub(1);
          }
        });
      }
      // Even rounds close, odd multiples of five such as 5 and 15 cancel, and the rest let the
      // workers finish their three turns.
      if (round % 2 == 0) {
        busy.close();
      } else if (round % 5 == 0) {
        token.cancel();
      }
      for (auto& worker : workers) {
        worker.join();
      }
      if (over_limit) {
        return false;
      }
      if (round % 2 != 0 && round % 5 != 0 && busy.available() != busy.permits()) {
        return false;
      }
    }
    return true;
  });
  EXPECT_TRUE(test::result_within(run, "the rounds of waiters", 120s));
}

// Queued requests take their turn with blocked waiters in one arrival order; a tripped request is answered
// without a permit and leaves the queue to the next; the permits given out come back.
TEST(FifoSemaphore, QueuedRequestsShareTheArrivalOrderWithWaiters) {
  const FifoSemaphore semaphore(1);
  auto held = semaphore.try_acquire();
  std::mutex order_mutex;
  std::vector<std::string> order;
  std::vector<FifoSemaphore::Permit> kept;
  const auto record = [&](std::string name) {
    // The name is copied because the callback outlives the call that made it; the mutex and the
    // vector are captured by reference and must outlive the callbacks.
    return [&, name](std::optional<FifoSemaphore::Permit> permit) {
      std::lock_guard lock(order_mutex);
      order.push_back(name + (permit ? "" : " refused"));
    };  // the permit goes back here, so the next in line gets its turn
  };
  CancelToken tripped;
  ASSERT_TRUE(semaphore.enqueue(CancelToken(), record("first")));
  ASSERT_TRUE(semaphore.enqueue(tripped, record("second")));
  auto blocked = std::async(std::launch::async, [&] {
    auto permit = semaphore.acquire(CancelToken());
    std::lock_guard lock(order_mutex);
    order.emplace_back(permit ? "waiter" : "waiter refused");
  });
  // The blocked thread must be in the queue before "third" is added, or the two could swap places.
  wait_until_waiting(semaphore, 3);
  ASSERT_TRUE(semaphore.enqueue(CancelToken(), record("third")));
  tripped.cancel();
  // Four were queued, so 3 means the tripped request has left while the permit is still held.
  eventually([&] { return semaphore.waiting() == 3; });
  held.reset();
  test::result_within(blocked, "the blocked waiter");
  // An empty queue is not enough, as the last callback may still hold its permit; the free permit
  // shows that it has come back.
  eventually([&] { return semaphore.waiting() == 0 && semaphore.available() == 1; });
  std::lock_guard lock(order_mutex);
  EXPECT_EQ(order, (std::vector<std::string>{"second refused", "first", "waiter", "third"}));
}

// Ten thousand queued requests wait without a thread each; closing answers them all without a permit.
TEST(FifoSemaphore, ManyQueuedRequestsCostNoThreadsAndCloseRefusesThem) {
  const FifoSemaphore semaphore(1);
  auto held = semaphore.try_acquire();
  std::atomic<int> refused = 0;
  for (int i = 0; i < 10'000; ++i) {
    ASSERT_TRUE(semaphore.enqueue(CancelToken(), [&](std::optional<FifoSemaphore::Permit> permit) {
      refused += permit ? 0 : 1;
    }));
  }
  EXPECT_EQ(semaphore.waiting(), 10'000u);
  // Linux lists one entry per thread of the process in this folder, so the distance is the thread
  // count.
  const auto threads = std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                     std::filesystem::directory_iterator());
  EXPECT_LT(threads, 10);
  semaphore.close();
  eventually([&] { return refused == 10'000 && semaphore.waiting() == 0; });
  EXPECT_FALSE(semaphore.enqueue(CancelToken(), [](std::optional<FifoSemaphore::Permit>) {}));
}

}  // namespace
}  // namespace vd::platform
