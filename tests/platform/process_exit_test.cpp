/*
 * Checks what begin_exit() does to the whole process: it trips cancel tokens, kills children that
 * are still running together with their groups, and refuses new ones. The first test sets up
 * tokens, a sleeping thread, two owned children and a detached program before the exit, then looks
 * at each of them afterwards. The second begins the exit first and tries the ways to start a
 * program.
 */
#include "platform/process_exit.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "platform/cancel_token.h"
#include "platform/process.h"
#include "support/fresh_process.h"
#include "support/process_alive.h"
#include "support/temp_dir.h"

namespace vd::platform {
namespace {

using namespace std::chrono_literals;

// Hang guards only.
constexpr auto kGuard = 20s;

// Both outputs are discarded, so no test here has to drain a pipe to keep the child running.
Command shell(const std::string& script) {
  return Command{.program = "/bin/sh", .args = {"-c", script}, .stdout_mode = Output::Discard,
                 .stderr_mode = Output::Discard};
}

bool exists_within(const std::filesystem::path& file, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The exit is one-way for the whole process, so each test runs in a process of its own.
TEST(ProcessExit, TripsEveryTokenAndKillsTheChildrenStillRunning) {
  if (!test::in_fresh_process()) return;
  test::TempDir dir;
  const CancelToken fresh;
  const auto with_deadline = fresh.with_deadline(CancelToken::Clock::now() + 1h);
  const auto joined = CancelToken().joined(CancelToken());
  // The sleep is on a child of the token with a deadline, so the exit has to reach derived tokens
  // and wake a thread already asleep on one. The false result read later means the hour was cut
  // short.
  auto sleeping = std::async(std::launch::async, [&] { return with_deadline.child().sleep_for(1h); });

  const auto grandchild_file = dir / "grandchild";
  // The shell writes the pid of its background sleep and then waits. Killing the shell alone would
  // leave that sleep running, which the grandchild check further down would catch.
  auto owned = Child::spawn(shell("sleep 60 & echo $! > '" + grandchild_file.string() + "'; wait"));
  ASSERT_TRUE(owned) << owned.error().message();
  auto waited = Child::spawn(shell("sleep 60"));
  ASSERT_TRUE(waited) << waited.error().message();
  const pid_t grandchild = test::await_pid_file(grandchild_file);
  ASSERT_GT(grandchild, 0);
  const auto spared = dir / "spared";
  // The detached program sleeps before it touches its file, so the file can show that it outlived
  // the exit.
  ASSERT_TRUE(Child::start_detached(shell("sleep 0.5; touch '" + spared.string() + "'")));
  EXPECT_FALSE(exit_begun());
  EXPECT_FALSE(fresh.is_cancelled());

  begin_exit();
  // A wait after the exit has begun waits for the child's real end (its token reads as tripped at once).
  EXPECT_EQ(waited->wait().signal, SIGKILL);
  // Beginning the exit again must be harmless.
  begin_exit();
  EXPECT_TRUE(exit_begun());
  for (const auto* token : {&fresh, &with_deadline, &joined}) {
    EXPECT_TRUE(token->is_cancelled());
    EXPECT_FALSE(token->deadline_passed()) << "the exit reads as a cancel, not as a time limit";
  }
  EXPECT_TRUE(CancelToken().is_cancelled()) << "a token made after the exit has begun";
  ASSERT_EQ(sleeping.wait_for(kGuard), std::future_status::ready);
  EXPECT_FALSE(sleeping.get());

  // Killed by the exit itself: no wait of ours had asked for it.
  const auto give_up = std::chrono::steady_clock::now() + kGuard;
  while (!owned->try_wait() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(owned->try_wait());
  EXPECT_EQ(owned->try_wait()->signal, SIGKILL);
  EXPECT_TRUE(test::await_process_gone(grandchild)) << "the child's group lives on";
  EXPECT_EQ(owned->reap().signal, SIGKILL);
  EXPECT_TRUE(exists_within(spared, kGuard)) << "the detached program was killed";
}

TEST(ProcessExit, NothingStartsOnceItHasBegun) {
  if (!test::in_fresh_process()) return;
  test::TempDir dir;
  begin_exit();
  const auto marker = dir / "started";
  const auto owned = Child::spawn(shell("touch '" + marker.string() + "'"));
  ASSERT_FALSE(owned);
  // This error tells a start refused by the exit from a program that could not be found or run.
  EXPECT_EQ(owned.error(), std::errc::operation_canceled);
  const auto detached = Child::start_detached(shell("touch '" + marker.string() + "'"));
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error(), std::errc::operation_canceled);
  EXPECT_FALSE(run_and_capture(shell("touch '" + marker.string() + "'")));
  // Gives a wrongly started program time to create the file; checked at once, its absence would
  // prove little.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace vd::platform
