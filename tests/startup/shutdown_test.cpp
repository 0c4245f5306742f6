/*
 * Checks the shutdown routine against real child processes, a task manager with one task in each
 * status, and a tasks.json in a temporary folder. A test registers processes with the probe
 * session or a task control, calls the routine, and then reads the processes' fate, the controls,
 * the log and the saved file. The probe session is a single shared instance, so its generation is
 * compared with a value taken at the start of the test. The routine is also run a second time and
 * without a task manager.
 */
#include "startup/shutdown.h"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/logging.h"
#include "engine/probe/probe_session.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "records/json/json.h"
#include "support/log_capture.h"
#include "support/process_alive.h"
#include "support/temp_dir.h"

namespace vd::startup {
namespace {

using engine::task_manager::SharedConfig;
using engine::task_manager::TaskControl;
using engine::task_manager::TaskManager;
using records::DownloadTask;
using records::TaskStatus;

// Ends by a signal within the hang guard: a process the routine killed.
bool was_killed(platform::Child& child) {
  // The guard keeps a process that was not killed from hanging the test: after 20 seconds the wait
  // is cancelled and the answer is false. A process that exits by itself has no signal and is
  // false as well.
  const platform::CancelToken guard =
      platform::CancelToken().with_deadline(platform::CancelToken::Clock::now() + std::chrono::seconds(20));
  const auto status = child.wait(guard);
  return !guard.is_cancelled() && status.signal.has_value();
}

// Progress, speed and eta are all non-empty, so the saved file shows which of them pausing clears.
DownloadTask task(std::string id, TaskStatus status) {
  auto made = DownloadTask::create("https://vimeo.com/1", records::Platform::Vimeo, "best", records::FormatOption::Video);
  made.id = std::move(id);
  made.status = status;
  made.progress = 40;
  made.speed = "1.0MiB/s";
  made.eta = "00:10";
  return made;
}

class ShutdownTest : public ::testing::Test {
 protected:
  // Points the executable's folder at the temporary one, where tasks.json is then written; the
  // destructor lifts the override for later tests.
  ShutdownTest() { platform::override_exe_dir_for_testing(exe_.path()); }
  ~ShutdownTest() override { platform::override_exe_dir_for_testing({}); }

  std::vector<DownloadTask> saved_tasks() const {
    auto read = records::json::from_text<std::vector<DownloadTask>>(test::read_file(exe_ / "tasks.json"));
    EXPECT_TRUE(read.has_value());
    // Text that does not parse gives an empty list, so the caller's size check fails rather than
    // reading a missing value.
    return read ? *read : std::vector<DownloadTask>{};
  }

  test::LogCapture opened_log_;
  test::TempDir exe_;
  std::shared_ptr<SharedConfig> config_ = std::make_shared<SharedConfig>(app::AppConfig{});
};

TEST_F(ShutdownTest, StopsDownloadsAndProbesPausesTasksAndSavesOnEachRun) {
  auto manager = std::make_shared<platform::Guarded<TaskManager>>(std::in_place, config_, 2);
  const TaskControl running = TaskControl::create();
  const TaskControl waiting = TaskControl::create();
  {
    auto locked = manager->lock();
    *locked->tasks->lock() = {task("run", TaskStatus::Downloading), task("wait", TaskStatus::Probing),
                              task("pend", TaskStatus::Pending),    task("paused", TaskStatus::Paused),
                              task("trans", TaskStatus::Transcoding), task("done", TaskStatus::Completed),
                              task("fail", TaskStatus::Failed),     task("gone", TaskStatus::Cancelled)};
    // Only `run` has a process; `wait` has a control without one, so cancelling is tested for both
    // cases.
    running.attach_process(test::sleeper());
    locked->controls->lock()->emplace("run", running);
    locked->controls->lock()->emplace("wait", waiting);
  }
  auto& probes = engine::probe::ProbeSession::instance();
  const auto generation = probes.current_probe_generation();
  platform::Child probe = test::sleeper();
  // The two children are known to the session in different ways: this one as the current probe,
  // the next only as an owned process. That is why each has its own log line below, and why the
  // second counts one process and not two.
  probes.register_probe_pid(probe.pid(), generation);
  platform::Child stray = test::sleeper();
  probes.register_owned_pid(stray.pid());

  test::LogCapture first;
  kill_owned_processes_on_exit(manager);

  EXPECT_TRUE(was_killed(probe));
  EXPECT_TRUE(was_killed(stray));
  // Process and pid are both taken out of the control, so nothing keeps pointing at a process that
  // has ended.
  EXPECT_FALSE(running.child->lock()->has_value());
  EXPECT_FALSE(running.pid->lock()->has_value());
  EXPECT_TRUE(running.cancelled.is_cancelled());
  EXPECT_TRUE(waiting.cancelled.is_cancelled());
  EXPECT_TRUE(manager->lock()->controls->lock()->empty());
  // Moves on by one in each run, even when there is nothing to kill.
  EXPECT_EQ(probes.current_probe_generation(), generation + 1);
  EXPECT_EQ(first.lines_of(vd::log::targets::kProbeSession),
            (std::vector<std::string>{fmt::format("[INFO] Killing previous-probe yt-dlp pid={}", probe.pid()),
                                      fmt::format("[INFO] Killing 1 owned yt-dlp process(es) on exit: [{}]",
                                                  stray.pid())}));

  // Same order as the tasks above. Only Downloading and Probing turn into Paused; Pending and
  // Transcoding stay as they are.
  const std::vector<std::pair<std::string, TaskStatus>> expected = {
      {"run", TaskStatus::Paused},          {"wait", TaskStatus::Paused},     {"pend", TaskStatus::Pending},
      {"paused", TaskStatus::Paused},       {"trans", TaskStatus::Transcoding}, {"done", TaskStatus::Completed},
      {"fail", TaskStatus::Failed},         {"gone", TaskStatus::Cancelled}};
  const auto saved = saved_tasks();
  ASSERT_EQ(saved.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The first two entries are the ones paused by this run: they lose speed and eta but keep
    // progress 40. The task `paused` was paused before and keeps all three.
    const bool paused_now = i < 2;
    EXPECT_EQ(saved[i].id, expected[i].first);
    EXPECT_EQ(saved[i].status, expected[i].second) << saved[i].id;
    EXPECT_EQ(saved[i].progress, 40) << saved[i].id;
    EXPECT_EQ(saved[i].speed, paused_now ? "" : "1.0MiB/s") << saved[i].id;
    EXPECT_EQ(saved[i].eta, paused_now ? "" : "00:10") << saved[i].id;
  }

  // Removed so that the file found after the second run can only come from that run.
  std::filesystem::remove(exe_ / "tasks.json");
  test::LogCapture second;
  kill_owned_processes_on_exit(manager);
  EXPECT_EQ(probes.current_probe_generation(), generation + 2);
  // The first run also forgot the pids it killed, so the second finds none.
  EXPECT_EQ(second.lines_of(vd::log::targets::kProbeSession),
            (std::vector<std::string>{"[INFO] No owned yt-dlp processes to kill on exit"}));
  EXPECT_EQ(saved_tasks().size(), expected.size()) << "the second run saves again";
}

TEST_F(ShutdownTest, WithoutATaskManagerOnlyTheProbeStepsRun) {
  auto& probes = engine::probe::ProbeSession::instance();
  const auto generation = probes.current_probe_generation();
  test::LogCapture captured;
  // A null manager skips the task steps: the generation still moves on, but no tasks.json is
  // written.
  kill_owned_processes_on_exit(nullptr);
  EXPECT_EQ(probes.current_probe_generation(), generation + 1);
  EXPECT_FALSE(std::filesystem::exists(exe_ / "tasks.json"));
  EXPECT_EQ(captured.lines_of(vd::log::targets::kProbeSession),
            (std::vector<std::string>{"[INFO] No owned yt-dlp processes to kill on exit"}));
}

}  // namespace
}  // namespace vd::startup
