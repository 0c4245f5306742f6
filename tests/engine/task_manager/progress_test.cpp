/*
 * Checks how progress reports change the shared task list and which events they send. The
 * apply_progress tests build a TaskList from task_with, report into it and read it back under its
 * lock. The ProgressReporter tests report through the reporter into a recording sink instead. Each
 * of those ends the reporter's scope before it asserts, because the last report is sure to have
 * been delivered only once the reporter is destroyed.
 */
#include "engine/task_manager/progress.h"

#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/recording_sink.h"

namespace vd::engine::task_manager {
namespace {

using records::DownloadTask;
using records::TaskStatus;

DownloadTask task_with(std::string id, TaskStatus status, double progress = 0) {
  DownloadTask task;
  task.id = std::move(id);
  task.status = status;
  task.progress = progress;
  // No test reports a total of 77, so finding it afterwards shows that the sizes were left alone.
  task.file_size = 77;
  task.downloaded_size = 7;
  return task;
}

TEST(Progress, StoredPercentNeverDecreasesAndStaysInRange) {
  struct Case {
    double stored;
    double reported;
    double expected;
  };
  // The result is the larger of both percentages, held within 0 to 100: 10 then 150 gives 100, and
  // -3 then -5 gives 0. A report that is not finite is ignored, so infinity leaves 10 instead of
  // jumping to 100, while a stored NaN gives way to the first real number.
  const std::array<Case, 7> cases = {{
      {10, 20, 20},
      {30, 20, 30},
      {10, std::nan(""), 10},
      {10, std::numeric_limits<double>::infinity(), 10},
      {10, 150, 100},
      {-3, -5, 0},
      {std::nan(""), 42, 42},
  }};
  for (const auto& [stored, reported, expected] : cases) {
    TaskList tasks(std::vector{task_with("a", TaskStatus::Downloading, stored)});
    EXPECT_EQ(apply_progress(tasks, "a", reported, "1 MiB/s", "00:10", 0), expected) << reported;
    const auto list = tasks.lock();
    EXPECT_EQ(list->front().progress, expected);
    EXPECT_EQ(list->front().speed, "1 MiB/s");
    EXPECT_EQ(list->front().file_size, 77U) << "a total of 0 keeps the sizes";
  }
}

TEST(Progress, SizesFollowTheStoredPercent) {
  TaskList tasks(std::vector{task_with("a", TaskStatus::Probing)});
  // Probing counts as active, so the report is taken. Half of 3 bytes is 1.5, which is cut down to
  // 1.
  ASSERT_EQ(apply_progress(tasks, "a", 50, "", "", 3), 50);
  EXPECT_EQ(tasks.lock()->front().downloaded_size, 1U);
  // The late 12.5 cannot lower the stored 50, but its total of 1000 is still taken. The downloaded
  // size follows the stored percentage, hence 500 and not 125.
  ASSERT_EQ(apply_progress(tasks, "a", 12.5, "", "", 1000), 50);
  EXPECT_EQ(tasks.lock()->front().downloaded_size, 500U);
  EXPECT_EQ(downloaded_bytes(1000, 12.5), 125U);
  // The largest 64-bit total has no exact double, so computing it through floating point would
  // round it up past the range. At 100 percent the total must come back unchanged.
  EXPECT_EQ(downloaded_bytes(std::numeric_limits<std::uint64_t>::max(), 100), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(downloaded_bytes(10, -1), 0U);
}

TEST(Progress, InactiveOrMissingTasksTakeNothing) {
  for (const auto status : {TaskStatus::Pending, TaskStatus::Paused, TaskStatus::Transcoding, TaskStatus::Completed,
                            TaskStatus::Failed, TaskStatus::Cancelled}) {
    TaskList tasks(std::vector{task_with("a", status, 5)});
    EXPECT_FALSE(is_task_active(tasks, "a"));
    EXPECT_EQ(apply_progress(tasks, "a", 50, "s", "e", 10), std::nullopt);
    EXPECT_EQ(tasks.lock()->front().progress, 5);
  }
  TaskList tasks(std::vector{task_with("a", TaskStatus::Downloading)});
  EXPECT_FALSE(is_task_active(tasks, "missing"));
  EXPECT_EQ(apply_progress(tasks, "missing", 50, "", "", 0), std::nullopt);
}

TEST(Progress, OnlyTheFirstTaskWithAnIdIsChanged) {
  TaskList tasks(std::vector{task_with("a", TaskStatus::Downloading), task_with("a", TaskStatus::Downloading)});
  // Ids are expected to be unique; with a duplicate the search ends at the first match and the
  // second task stays at 0.
  ASSERT_TRUE(apply_progress(tasks, "a", 40, "", "", 0));
  EXPECT_EQ(tasks.lock()->at(1).progress, 0);
}

TEST(Progress, ConcurrentReportsKeepTheMaximum) {
  TaskList tasks(std::vector{task_with("a", TaskStatus::Downloading)});
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i <= 100; ++i) {
        // Since 7 and 100 share no factor, the 101 steps of each thread pass through every value
        // from 0 to 99, rising and falling. Ending at 99 needs the comparison and the write to
        // happen under one lock.
        static_cast<void>(apply_progress(tasks, "a", (i * 7 + t * 13) % 100, "", "", 1000));
      }
    });
  }
  // Destroying the threads joins them, so the list is read after the last report.
  threads.clear();
  EXPECT_EQ(tasks.lock()->front().progress, 99);
}

TEST(ProgressEvents, PayloadsKeepTheirKeyOrder) {
  test::RecordingSink sink;
  emit_download_progress(sink, {.task_id = "t",
                                .progress = 12.5,
                                .speed = "2 MiB/s",
                                .eta = "00:03",
                                .status = TaskStatus::Downloading,
                                .file_size = 1000,
                                .downloaded_size = 125});
  TaskList tasks(std::vector{task_with("t", TaskStatus::Paused)});
  // A paused task and an id that is not in the list both store nothing, yet the event goes out for
  // each.
  set_media_size_and_emit(sink, tasks, "t", 1920, 1080, true);
  set_media_size_and_emit(sink, tasks, "gone", 640, 360, true);
  EXPECT_FALSE(tasks.lock()->front().media_width);

  // Payloads are compared as text, so key order counts: progress keys follow the fields, media
  // keys are alphabetical.
  EXPECT_EQ(sink.events(),
            (std::vector<test::RecordedEvent>{
                {"download-progress",
                 R"({"task_id":"t","progress":12.5,"speed":"2 MiB/s","eta":"00:03","status":"downloading",)"
                 R"("file_size":1000,"downloaded_size":125})"},
                {"task-media-info", R"({"media_height":1080,"media_width":1920,"task_id":"t"})"},
                {"task-media-info", R"({"media_height":360,"media_width":640,"task_id":"gone"})"},
            }));
}

TEST(ProgressReporter, CoalescesABurstAndDeliversTheLastReport) {
  test::RecordingSink sink;
  auto tasks = std::make_shared<TaskList>(std::vector{task_with("t", TaskStatus::Downloading)});
  {
    ProgressReporter reporter(sink, tasks, "t", std::nullopt);
    for (int i = 1; i <= 1000; ++i) {
      reporter.report_progress(i / 10.0, 5000, "fast", "soon");
    }
  }
  const auto events = sink.payloads("download-progress");
  ASSERT_FALSE(events.empty());
  // How many events get through depends on timing, so the bound is loose; only the last payload is
  // exact.
  EXPECT_LT(events.size(), 50U);
  EXPECT_EQ(events.back(),
            R"({"task_id":"t","progress":100.0,"speed":"fast","eta":"soon","status":"downloading",)"
            R"("file_size":5000,"downloaded_size":5000})");
  EXPECT_EQ(tasks->lock()->front().progress, 100);
}

TEST(ProgressReporter, DropsReportsOnceCancelled) {
  test::RecordingSink sink;
  auto tasks = std::make_shared<TaskList>(std::vector{task_with("t", TaskStatus::Downloading)});
  platform::CancelToken cancelled;
  cancelled.cancel();
  {
    ProgressReporter reporter(sink, tasks, "t", cancelled);
    reporter.report_progress(50, 10, "", "");
  }
  EXPECT_TRUE(sink.events().empty());
  EXPECT_EQ(tasks->lock()->front().progress, 0);
}

// A listener that throws costs the event, not the process, and later reports still arrive.
TEST(ProgressReporter, ASinkThatThrowsLosesOnlyThatEvent) {
  struct FirstEmitThrows : test::RecordingSink {
    void emit(std::string_view event, std::string payload) override {
      // The exchange lets just the first emit throw. The flag is atomic because the test polls it
      // while the emit may run on another thread.
      if (!thrown_.exchange(true)) {
        throw std::runtime_error("listener gone");
      }
      RecordingSink::emit(event, std::move(payload));
    }
    std::atomic<bool> thrown_ = false;
  } sink;
  auto tasks = std::make_shared<TaskList>(std::vector{task_with("t", TaskStatus::Downloading)});
  {
    ProgressReporter reporter(sink, tasks, "t", std::nullopt);
    reporter.report_progress(10, 100, "", "");
    // Without this wait the second report could be merged with the first, and the throw would then
    // cost the event with 60.
    while (!sink.thrown_) {
      std::this_thread::yield();
    }
    reporter.report_progress(60, 100, "", "");
  }
  const auto events = sink.payloads("download-progress");
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.back().find(R"("progress":60.0)"), std::string::npos) << events.back();
}

}  // namespace
}  // namespace vd::engine::task_manager
