#include "engine/probe/probe_session.h"

#include <chrono>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/logging.h"
#include "support/cancel_deadline.h"
#include "support/fake_tool.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vd::engine::probe {
namespace {

using namespace std::chrono_literals;
using Pids = std::set<ProcessId>;

constexpr auto kTarget = log::targets::kProbeSession;
constexpr auto kGuard = 20s;

// Ids above the largest pid that kill_process_tree refuses, for tests of the bookkeeping alone.
constexpr ProcessId kNoProcessA = 3'000'000'001;
constexpr ProcessId kNoProcessB = 3'000'000'002;

platform::CancelToken guard() { return platform::CancelToken().with_deadline(platform::CancelToken::Clock::now() + kGuard); }

// A fake yt-dlp that ignores SIGTERM and keeps a grandchild; its first line is the grandchild's pid.
struct FakeProbe {
  platform::Child child;
  pid_t grandchild = 0;
};

FakeProbe start_fake_probe(const std::filesystem::path& dir) {
  const auto script = test::write_script(dir, "yt-dlp", "trap '' TERM\nsleep 300 &\necho $!\nwait");
  platform::Command command;
  command.program = script.string();
  auto child = platform::Child::spawn(command);
  if (!child) {
    ADD_FAILURE() << child.error().message();
    std::abort();
  }
  auto out = child->take_stdout();
  std::string line;
  EXPECT_EQ(out->read_line(line, guard()), platform::ReadStatus::Line);
  return {std::move(*child), std::stoi(line)};
}

bool is_dead(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) {
    return true;
  }
  const auto state = text.rfind(')') + 2;
  return state < text.size() && (text[state] == 'Z' || text[state] == 'X');
}

bool becomes_dead(pid_t pid) {
  const auto until = std::chrono::steady_clock::now() + kGuard;
  while (!is_dead(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(ProbeSession, GenerationStartsAtOneAndEveryCancelRaisesIt) {
  ProbeSession session;
  EXPECT_EQ(session.current_probe_generation(), 1u);
  EXPECT_TRUE(session.is_current_probe(1));
  test::LogCapture log;
  session.cancel_previous_probe();
  EXPECT_EQ(session.current_probe_generation(), 2u);
  EXPECT_FALSE(session.is_current_probe(1));
  EXPECT_TRUE(log.lines_of(kTarget).empty()) << "a cancel with nothing running logs nothing";

  session.set_generation_for_testing(std::numeric_limits<std::uint64_t>::max());
  session.cancel_previous_probe();
  EXPECT_EQ(session.current_probe_generation(), 1u);
}

TEST(ProbeSession, TheProcessIsOneSessionForEveryone) {
  EXPECT_EQ(&ProbeSession::instance(), &ProbeSession::instance());
}

TEST(ProbeSession, CancelKillsARunningProbeAndItsChild) {
  test::TempDir dir;
  ProbeSession session;
  auto probe = start_fake_probe(dir.path());
  const auto pid = probe.child.pid();
  const auto generation = session.current_probe_generation();
  session.register_probe_pid(pid, generation);
  EXPECT_TRUE(session.is_current_probe(generation));
  EXPECT_EQ(session.active_pids_for_testing(), Pids{pid});
  EXPECT_EQ(session.owned_pids_for_testing(), Pids{pid});

  test::LogCapture log;
  session.cancel_previous_probe();
  EXPECT_EQ(probe.child.wait(guard()).signal, SIGKILL);
  EXPECT_TRUE(becomes_dead(probe.grandchild));
  EXPECT_EQ(log.lines_of(kTarget), std::vector<std::string>{fmt::format("[INFO] Killing previous-probe yt-dlp pid={}", pid)});
  EXPECT_FALSE(session.is_current_probe(generation));
  EXPECT_TRUE(session.active_pids_for_testing().empty());
  EXPECT_TRUE(session.owned_pids_for_testing().empty());

  session.finish_probe_pid(pid, generation);
  EXPECT_TRUE(session.owned_pids_for_testing().empty());
}

TEST(ProbeSession, AProcessStartedAfterItsProbeWasCancelledIsKilledAtOnce) {
  test::TempDir dir;
  ProbeSession session;
  const auto generation = session.current_probe_generation();
  session.cancel_previous_probe();
  auto probe = start_fake_probe(dir.path());
  const auto pid = probe.child.pid();

  test::LogCapture log;
  session.register_probe_pid(pid, generation);
  EXPECT_EQ(probe.child.wait(guard()).signal, SIGKILL);
  EXPECT_TRUE(becomes_dead(probe.grandchild));
  EXPECT_EQ(log.lines_of(kTarget),
            std::vector<std::string>{fmt::format("[INFO] Probe session already cancelled; killing stale yt-dlp pid={}", pid)});
  EXPECT_TRUE(session.active_pids_for_testing().empty());
  EXPECT_TRUE(session.owned_pids_for_testing().empty());
}

TEST(ProbeSession, FinishingAnOldProbeLeavesNewerProbesAlone) {
  ProbeSession session;
  const auto old_generation = session.current_probe_generation();
  session.register_probe_pid(kNoProcessA, old_generation);
  session.cancel_previous_probe();
  const auto generation = session.current_probe_generation();
  session.register_probe_pid(kNoProcessB, generation);

  session.finish_probe_pid(kNoProcessA, old_generation);
  EXPECT_EQ(session.active_pids_for_testing(), Pids{kNoProcessB});
  EXPECT_EQ(session.owned_pids_for_testing(), Pids{kNoProcessB});

  // An old generation's finish still drops the pid from the owned set, but not from the active one.
  session.register_owned_pid(kNoProcessA);
  session.finish_probe_pid(kNoProcessB, old_generation);
  EXPECT_EQ(session.active_pids_for_testing(), Pids{kNoProcessB});
  EXPECT_EQ(session.owned_pids_for_testing(), Pids{kNoProcessA});

  session.finish_probe_pid(kNoProcessB, generation);
  EXPECT_TRUE(session.active_pids_for_testing().empty());
}

TEST(ProbeSession, UnregisterRemovesFromBothSetsAndIgnoresStrangers) {
  ProbeSession session;
  session.register_probe_pid(kNoProcessA, session.current_probe_generation());
  session.unregister_pid(kNoProcessB);
  EXPECT_EQ(session.owned_pids_for_testing(), Pids{kNoProcessA});
  session.unregister_pid(kNoProcessA);
  EXPECT_TRUE(session.active_pids_for_testing().empty());
  EXPECT_TRUE(session.owned_pids_for_testing().empty());
}

TEST(ProbeSession, ADownloadSurvivesProbeCancelsAndDiesAtExit) {
  test::TempDir dir;
  ProbeSession session;
  auto download = start_fake_probe(dir.path());
  const auto pid = download.child.pid();
  session.register_owned_pid(pid);
  session.register_owned_pid(pid);
  for (int i = 0; i < 3; ++i) {
    session.cancel_previous_probe();
  }
  EXPECT_FALSE(download.child.try_wait().has_value());
  EXPECT_EQ(session.owned_pids_for_testing(), Pids{pid});

  test::LogCapture log;
  session.kill_all_owned_processes();
  EXPECT_EQ(download.child.wait(guard()).signal, SIGKILL);
  EXPECT_TRUE(becomes_dead(download.grandchild));
  session.kill_owned_processes_blocking();
  EXPECT_EQ(log.lines_of(kTarget),
            std::vector<std::string>{fmt::format("[INFO] Killing 1 owned yt-dlp process(es) on exit: [{}]", pid)});
  EXPECT_TRUE(session.owned_pids_for_testing().empty());
}

TEST(ProbeSession, ExitTimeKillsListTheirPids) {
  ProbeSession session;
  test::LogCapture log;
  session.kill_all_owned_processes();
  session.kill_owned_processes_blocking();
  session.register_owned_pid(kNoProcessB);
  session.register_probe_pid(kNoProcessA, session.current_probe_generation());
  session.kill_owned_processes_blocking();
  EXPECT_EQ(log.lines_of(kTarget),
            (std::vector<std::string>{"[INFO] No owned yt-dlp processes to kill on exit",
                                      fmt::format("[INFO] Killing 2 owned yt-dlp process(es) (blocking): [{}, {}]",
                                                  kNoProcessA, kNoProcessB)}));
  EXPECT_TRUE(session.active_pids_for_testing().empty());
  EXPECT_TRUE(session.owned_pids_for_testing().empty());
}

// Probes, downloads and cancels at once: every active pid stays owned, and nothing hangs.
TEST(ProbeSession, ConcurrentUseKeepsActivePidsOwned) {
  const test::CancelDeadline deadline("the probes, downloads and cancels", 60s);
  ProbeSession session;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (ProcessId t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (ProcessId i = 0; i < 2000; ++i) {
        const ProcessId pid = kNoProcessA + t * 10'000 + i;
        const auto generation = session.current_probe_generation();
        session.register_probe_pid(pid, generation);
        if (i % 3 == 0) {
          session.register_owned_pid(pid + 5'000);
          session.unregister_pid(pid + 5'000);
        }
        session.finish_probe_pid(pid, generation);
      }
    });
  }
  std::thread canceller([&] {
    while (!stop) {
      session.cancel_previous_probe();
      const auto active = session.active_pids_for_testing();
      const auto owned = session.owned_pids_for_testing();
      for (const auto pid : active) {
        // The two snapshots are separate sections; a pid may finish in between, but never be active and unowned.
        if (!owned.contains(pid) && session.active_pids_for_testing().contains(pid)) {
          ADD_FAILURE() << "active pid " << pid << " not owned";
        }
      }
    }
  });
  for (auto& thread : threads) thread.join();
  stop = true;
  canceller.join();
  EXPECT_TRUE(session.active_pids_for_testing().empty());
  EXPECT_TRUE(session.owned_pids_for_testing().empty());
}

}  // namespace
}  // namespace vd::engine::probe
