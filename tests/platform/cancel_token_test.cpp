/*
 * Tests how cancellation and deadlines spread between tokens and cut sleeps short. Copies share
 * one cancel state, a child follows its parent but not the other way round, and a joined token
 * follows both sides. sleep_for returns true only when the full time went by, so the tests use its
 * result to tell a wake-up from a finished sleep.
 */
#include "platform/cancel_token.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/cancel_deadline.h"

namespace vd::platform {
namespace {

using namespace std::chrono_literals;

TEST(CancelToken, CancelReachesCopiesAndChildren) {
  CancelToken token;
  const CancelToken copy = token;
  const auto child = token.child();
  EXPECT_FALSE(child.is_cancelled());
  copy.cancel();
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_FALSE(child.deadline_passed());
}

TEST(CancelToken, ChildCancelLeavesParentRunning) {
  CancelToken parent;
  parent.child().cancel();
  EXPECT_FALSE(parent.is_cancelled());
}

TEST(CancelToken, DeadlineTripsOnlyTheDeadlineToken) {
  CancelToken parent;
  const auto timed = parent.with_deadline(CancelToken::Clock::now() + 20ms);
  EXPECT_FALSE(timed.is_cancelled());
  // The 20 ms deadline ends the 10 s sleep early, hence false.
  EXPECT_FALSE(timed.sleep_for(10s));
  EXPECT_TRUE(timed.deadline_passed());
  EXPECT_FALSE(parent.is_cancelled());
}

TEST(CancelToken, CancelWakesASleeper) {
  CancelToken token;
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    token.cancel();
  });
  // If the cancel failed to wake the sleeper, the sleep would run its full length and return true.
  // EXPECT lets the test go on after a failure, so join is still reached; destroying an unjoined
  // thread would end the process.
  EXPECT_FALSE(token.sleep_for(test::kCancelDeadline));
  canceller.join();
}

TEST(CancelToken, SleepRunsItsCourseWhenNothingTrips) {
  const CancelToken token;
  EXPECT_TRUE(token.sleep_for(5ms));
}

TEST(CancelToken, ParentCancelWakesAChildSleeper) {
  CancelToken parent;
  // The deadline is 30 s away, so the parent's cancel after about 20 ms comes first and
  // deadline_passed stays false.
  const auto child = parent.with_deadline(CancelToken::Clock::now() + 30s);
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    parent.cancel();
  });
  EXPECT_FALSE(child.sleep_for(test::kCancelDeadline));
  EXPECT_FALSE(child.deadline_passed());
  canceller.join();
}

// Either side of a joined token trips it, neither side trips the other, and only a deadline with no cancel
// anywhere counts as a passed deadline.
TEST(CancelToken, JoinedTokenTripsWithEitherSide) {
  CancelToken first;
  CancelToken second;
  const auto joined = first.joined(second);
  EXPECT_FALSE(joined.is_cancelled());
  second.cancel();
  EXPECT_TRUE(joined.is_cancelled());
  EXPECT_FALSE(joined.deadline_passed());
  EXPECT_FALSE(first.is_cancelled());

  // This deadline is already past when the token is made, so the checks below need no waiting.
  const auto timed = CancelToken().with_deadline(CancelToken::Clock::now() - 1ms);
  EXPECT_TRUE(CancelToken().joined(timed).deadline_passed());
  EXPECT_TRUE(timed.joined(CancelToken()).deadline_passed());
  // The second token was cancelled above, and that cancel outweighs the passed deadline in either
  // joining order.
  EXPECT_FALSE(timed.joined(second).deadline_passed());
  EXPECT_FALSE(second.joined(timed).deadline_passed());

  CancelToken sleeper_side;
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    sleeper_side.cancel();
  });
  EXPECT_FALSE(first.joined(sleeper_side).sleep_for(test::kCancelDeadline));
  canceller.join();
}

}  // namespace
}  // namespace vd::platform
