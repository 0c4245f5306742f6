/*
 * Exercises TaskManager without real downloads: loading and saving tasks.json, adding, importing,
 * listing, cancelling and stopping tasks. The fixture points the program folder at a temporary
 * one, so constructing a manager loads the tasks.json a test wrote there, and constructing a
 * second one plays a restart. Tests reach into the locked task list and the map of controls to set
 * up states a runner would leave behind. A control in that map is what marks a task as running,
 * whatever its status says.
 */
#include "engine/task_manager/task_manager.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <future>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/json_file.h"
#include "app/logging.h"
#include "platform/folders.h"
#include "records/json/json.h"
#include "engine/task_manager/ytdlp_run.h"
#include "support/cancel_deadline.h"
#include "support/fake_tool.h"
#include "support/log_capture.h"
#include "support/media_fixtures.h"
#include "support/process_alive.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

namespace vd::engine::task_manager {
namespace {

using records::DownloadTask;
using records::TaskStatus;

// Gives each test its own program folder and download folder. The config is shared with the
// managers by pointer, so a test can change a setting after the manager exists and the next call
// sees it.
class TaskManagerTest : public ::testing::Test {
 protected:
  test::TempDir exe;
  test::TempDir downloads;
  std::shared_ptr<SharedConfig> config = std::make_shared<SharedConfig>(app::AppConfig{});

  void SetUp() override {
    platform::override_exe_dir_for_testing(exe.path());
    config->lock()->download_dir = downloads.path();
  }
  // The override holds for the whole process; left in place, it would point later tests at a
  // deleted folder.
  void TearDown() override { platform::override_exe_dir_for_testing({}); }

  std::filesystem::path tasks_file() const { return exe / "tasks.json"; }

  // Replaces the id and status that create assigns, so tests can look tasks up by a known name and
  // start from any state.
  static DownloadTask sample(std::string id, TaskStatus status) {
    auto task = DownloadTask::create("https://vimeo.com/1", records::Platform::Vimeo, "best",
                                     records::FormatOption::Video);
    task.id = std::move(id);
    task.status = status;
    return task;
  }

  static records::DownloadOptions options(std::string quality) {
    records::DownloadOptions opts;
    opts.quality = std::move(quality);
    return opts;
  }
};

// Each unreadable file is kept under a name of its own, so an earlier copy is never lost, and a Warn line says where.
TEST_F(TaskManagerTest, UnreadableFilesStartEmptyAndAreKeptAside) {
  // Each entry fails in its own way: no text, an object in place of the list, no JSON at all, text
  // after the list, an id of the wrong type, and a byte that is not valid UTF-8.
  const std::array<std::string, 6> contents = {"", "{}", "not json", "[] trailing", "[{\"id\":1}]", "[\"\xff\"]"};
  const test::LogCapture log;
  for (std::size_t index = 0; index < contents.size(); ++index) {
    test::write_file(tasks_file(), contents[index]);
    // The constructor does the loading, so the file must be written first. By the time it returns,
    // the unreadable file has been moved away.
    const TaskManager manager(config, 4);
    EXPECT_TRUE(manager.tasks->lock()->empty()) << contents[index];
    EXPECT_FALSE(std::filesystem::exists(tasks_file())) << contents[index];
  }
  // The first copy takes the plain name and the later ones count up from 1, so six files end at
  // "tasks.json.bad.5".
  EXPECT_EQ(test::read_file(exe / "tasks.json.bad"), contents[0]);
  for (std::size_t index = 1; index < contents.size(); ++index) {
    EXPECT_EQ(test::read_file(exe / ("tasks.json.bad." + std::to_string(index))), contents[index]);
  }
  const auto warnings = log.lines_of(log::targets::kTaskManager);
  ASSERT_EQ(warnings.size(), contents.size());
  EXPECT_TRUE(warnings.back().starts_with("[WARN] " + tasks_file().string() + " could not be read (")) << warnings.back();
  EXPECT_TRUE(warnings.back().ends_with("; kept as " + (exe / "tasks.json.bad.5").string())) << warnings.back();

  // After the loop there is no tasks.json left. An absent file is a normal first start, not a
  // failed read, so no further copy appears.
  const TaskManager missing(config, 4);
  EXPECT_TRUE(missing.tasks->lock()->empty());
  EXPECT_FALSE(std::filesystem::exists(exe / "tasks.json.bad.6"));
}

// A tasks.json that cannot even be opened would still be replaced by the next save.
TEST_F(TaskManagerTest, AFileThatCannotBeOpenedIsKeptAsideToo) {
  // A folder in the place of the file exists but cannot be read as one. It is moved as a whole,
  // contents included, which frees the name for the next save.
  std::filesystem::create_directories(tasks_file() / "inside");
  const TaskManager folder(config, 4);
  EXPECT_TRUE(folder.tasks->lock()->empty());
  EXPECT_TRUE(std::filesystem::exists(exe / "tasks.json.bad" / "inside"));
  ASSERT_TRUE(folder.save_tasks());
  EXPECT_EQ(test::read_file(tasks_file()), "[]");

  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  test::write_file(tasks_file(), "[]");
  std::filesystem::permissions(tasks_file(), std::filesystem::perms::none);
  const TaskManager unreadable(config, 4);
  EXPECT_FALSE(std::filesystem::exists(tasks_file()));
  // The kept copy still has no permissions, as moving a file does not change them. The test grants
  // itself read access to compare the contents.
  std::filesystem::permissions(exe / "tasks.json.bad.1", std::filesystem::perms::owner_read);
  EXPECT_EQ(test::read_file(exe / "tasks.json.bad.1"), "[]");
}

TEST_F(TaskManagerTest, InterruptedDownloadsComeBackPaused) {
  auto task = sample("a", TaskStatus::Downloading);
  task.speed = "1 MiB/s";
  task.eta = "00:10";
  task.progress = 42;
  task.error_message = "earlier";
  test::write_file(tasks_file(), *records::json::to_pretty(std::vector{task, sample("b", TaskStatus::Transcoding)}));

  // A limit of 0 would let no download ever start, so the semaphore is given at least one permit.
  const TaskManager manager(config, 0);
  const auto list = *manager.tasks->lock();
  ASSERT_EQ(list.size(), 2U);
  EXPECT_EQ(list[0].status, TaskStatus::Paused);
  EXPECT_EQ(list[0].speed, "");
  EXPECT_EQ(list[0].eta, "");
  EXPECT_EQ(list[0].progress, 42);
  EXPECT_EQ(list[0].error_message, "earlier");
  // Only the interrupted download is turned into a paused one; a task that was transcoding keeps
  // its status.
  EXPECT_EQ(list[1].status, TaskStatus::Transcoding);
  EXPECT_EQ(manager.semaphore.permits(), 1U);
  // Loading changes the list in memory and writes nothing back, so the file still holds the old
  // status until the next save.
  EXPECT_NE(test::read_file(tasks_file()).find("\"downloading\""), std::string::npos);
}

// The folders a task was downloaded into live in tasks.json only. A file saved before they were recorded gives a
// task with a stem in the download folder its folder, so it keeps its stem; one elsewhere may have been imported.
TEST_F(TaskManagerTest, DownloadFoldersAreKeptInTasksJsonAndEarlierFilesGetThem) {
  test::TempDir outside;
  const auto in_downloads = [&](std::string id, std::optional<std::string> stem) {
    auto task = sample(std::move(id), TaskStatus::Paused);
    // The trailing "." checks that the folder is recorded in its normalized form, "Vimeo" rather
    // than "Vimeo/.".
    task.output_path = downloads / "Vimeo" / ".";
    task.file_stem = std::move(stem);
    return task;
  };
  auto elsewhere = in_downloads("elsewhere", "clip");
  elsewhere.output_path = outside.path();
  std::filesystem::create_directories(downloads / "Vimeo");
  const auto recorded = std::vector<std::filesystem::path>{downloads / "Vimeo"};
  // Plain task JSON leaves download_folders out, as the last line of this test confirms, so a file
  // written this way looks like one saved before the folders were recorded.
  test::write_file(tasks_file(), *records::json::to_pretty(std::vector{in_downloads("earlier", "clip"), elsewhere,
                                                                       in_downloads("unstarted", std::nullopt)}));
  {
    const TaskManager manager(config, 1);
    const auto list = *manager.tasks->lock();
    ASSERT_EQ(list.size(), 3U);
    EXPECT_EQ(list[0].download_folders, recorded);
    EXPECT_TRUE(list[1].download_folders.empty());
    EXPECT_TRUE(list[2].download_folders.empty());
    (*manager.tasks->lock())[0].download_folders.clear();
    (*manager.tasks->lock())[1].download_folders = {outside.path()};
    // The first task still has a stem and a path in the download folder, so it would be given its
    // folder again if loading ignored that the file now carries the record. The cleared list has
    // to survive the reload.
    ASSERT_TRUE(manager.save_tasks());
  }
  // Saved since: the record stands as it is, empty included.
  const TaskManager manager(config, 1);
  const auto list = *manager.tasks->lock();
  ASSERT_EQ(list.size(), 3U);
  EXPECT_TRUE(list[0].download_folders.empty());
  EXPECT_EQ(list[1].download_folders, std::vector<std::filesystem::path>{outside.path()});
  EXPECT_NE(test::read_file(tasks_file()).find("\"download_folders\""), std::string::npos);
  EXPECT_EQ(records::json::to_compact(list[0]).value().find("download_folders"), std::string::npos);
}

TEST_F(TaskManagerTest, AddTaskPlacesAndSavesTheTask) {
  config->lock()->auto_classify = true;
  TaskManager manager(config, 4);
  // A quality of blanks only counts as none and becomes "best". Any other text is kept as it is,
  // as the leading space of " 720p" below shows.
  auto shorts = manager.add_task("https://www.youtube.com/shorts/abc", options("   "));
  ASSERT_TRUE(shorts) << shorts.error().display();
  EXPECT_EQ(shorts->quality, "best");
  EXPECT_EQ(shorts->category, records::Category::Shorts);
  EXPECT_EQ(shorts->output_path, downloads / "YouTube" / "Shorts");
  EXPECT_TRUE(std::filesystem::is_directory(shorts->output_path));

  auto opts = options(" 720p");
  // An empty folder that is set explicitly wins over the configured download folder. The path is
  // then relative to the working directory, outside the temporary folders, which is why the test
  // removes "Twitter" itself.
  opts.output_dir = "";
  config->lock()->auto_classify = false;
  auto relative = manager.add_task("https://x.com/u/status/1", opts);
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->quality, " 720p");
  EXPECT_EQ(relative->output_path, std::filesystem::path("Twitter"));
  std::filesystem::remove("Twitter");

  const auto saved = records::json::from_text<std::vector<DownloadTask>>(test::read_file(tasks_file()));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->size(), 2U);
  EXPECT_FALSE(std::filesystem::exists(exe / "tasks.json.tmp"));
}

// Saves take the list only for a copy, so the list changes while others write. One writer is held between its
// copy and its write while another saves a newer list: the file must still end as the newest list, never the
// older copy written last, and no writer's temporary file stays behind.
TEST_F(TaskManagerTest, ConcurrentSavesLeaveTheNewestList) {
  TaskManager manager(config, 4);
  manager.tasks->lock()->push_back(sample("older", TaskStatus::Pending));
  std::promise<void> copied;
  std::promise<void> other_saved;
  auto other_done = other_saved.get_future();
  std::jthread held([&] {
    // This overload takes the function that writes the text. It is called after the list has been
    // copied, so blocking inside it holds the save exactly between copy and write.
    EXPECT_TRUE(save_task_list(*manager.tasks, [&](const std::filesystem::path& path, std::string_view text) {
      copied.set_value();
      // Without turns the other writer saves meanwhile; with them it waits for this one, hence the bound.
      other_done.wait_for(std::chrono::seconds(2));
      return app::write_json_atomic(path, text);
    }));
  });
  // The first writer must have its copy before "newer" is added; otherwise both writers would save
  // the same list and the order of their writes would not matter.
  copied.get_future().wait();
  manager.tasks->lock()->push_back(sample("newer", TaskStatus::Pending));
  std::jthread other([&] {
    EXPECT_TRUE(manager.save_tasks());
    other_saved.set_value();
  });
  held.join();
  other.join();

  const auto saved = records::json::from_text<std::vector<DownloadTask>>(test::read_file(tasks_file()));
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(saved->size(), 2U);
  EXPECT_EQ(*saved, *manager.tasks->lock());
  // Counts the entries of the program folder: tasks.json and nothing else.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(exe.path()), std::filesystem::directory_iterator()),
            1);
}

TEST_F(TaskManagerTest, CancelOfAnUnknownIdTouchesNothing) {
  TaskManager manager(config, 4);
  const auto status = manager.cancel_task("nope");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), app::AppError::task_not_found("nope"));
  EXPECT_FALSE(std::filesystem::exists(tasks_file()));
}

TEST_F(TaskManagerTest, CancelKeepsACompletedTaskCompleted) {
  TaskManager manager(config, 4);
  auto done = sample("done", TaskStatus::Completed);
  done.error_message = "kept";
  manager.tasks->lock()->push_back(done);
  manager.tasks->lock()->push_back(sample("running", TaskStatus::Downloading));
  // Stands in for a runner. Cancelling has to take the control out of the map as well as change
  // the status.
  manager.controls->lock()->emplace("running", TaskControl::create());

  ASSERT_TRUE(manager.cancel_task("done"));
  ASSERT_TRUE(manager.cancel_task("running"));
  const auto list = *manager.tasks->lock();
  EXPECT_EQ(list[0].status, TaskStatus::Completed);
  EXPECT_EQ(list[0].error_message, "kept");
  EXPECT_EQ(list[1].status, TaskStatus::Cancelled);
  EXPECT_TRUE(manager.controls->lock()->empty());
}

TEST_F(TaskManagerTest, MergeAddsNewIdsAndPausesRunningOnes) {
  TaskManager manager(config, 4);
  manager.tasks->lock()->push_back(sample("b", TaskStatus::Completed));
  // The id "a" comes twice and the first one wins, turned from Downloading to Paused. "b" is
  // already listed, so the imported failure does not replace the completed task, and the count of
  // added tasks is 1.
  const auto added = manager.append_new_tasks(imported_tasks(
      {sample("a", TaskStatus::Downloading), sample("b", TaskStatus::Failed), sample("a", TaskStatus::Failed)}));
  EXPECT_EQ(added, 1U);
  const auto list = *manager.tasks->lock();
  ASSERT_EQ(list.size(), 2U);
  EXPECT_EQ(list[1].id, "a");
  EXPECT_EQ(list[1].status, TaskStatus::Paused);
  EXPECT_EQ(list[0].status, TaskStatus::Completed);
}

TEST_F(TaskManagerTest, GetTaskAndRunningIds) {
  TaskManager manager(config, 4);
  manager.tasks->lock()->push_back(sample("a", TaskStatus::Pending));
  EXPECT_EQ(manager.get_task("a")->id, "a");
  EXPECT_EQ(manager.get_task("z").error(), app::AppError::task_not_found("z"));
  // The answer comes from the map of controls, not from the status: "a" is still Pending when it
  // is reported as running.
  EXPECT_TRUE(running_task_ids(*manager.controls->lock()).empty());
  manager.controls->lock()->emplace("a", TaskControl::create());
  EXPECT_EQ(running_task_ids(*manager.controls->lock()), std::vector<std::string>{"a"});
}

TEST_F(TaskManagerTest, ListingFillsInMediaSizesEightAtATimeNewestFirst) {
  const auto clip = test::make_clip(downloads / "clip.mp4", {.video = true, .audio = false});
  TaskManager manager(config, 4);
  for (int i = 0; i < 10; ++i) {
    auto task = sample(std::to_string(i), TaskStatus::Completed);
    task.output_file = clip;
    manager.tasks->lock()->push_back(task);
  }
  auto missing_video = sample("no-file", TaskStatus::Completed);
  missing_video.output_file = downloads / "gone.mp4";
  manager.tasks->lock()->push_back(missing_video);

  // New tasks are appended, so the listing works from the end of the list. The task without a file
  // does not use up one of the eight places: 9 down to 2 are filled in, and 1 and 0 are left for
  // the next listing.
  const auto first = manager.list_tasks();
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(first[i].media_width.has_value(), i >= 2) << i;
  }
  EXPECT_EQ(first[9].media_height, 240U);
  EXPECT_EQ(first[9].file_size, std::filesystem::file_size(clip));
  EXPECT_TRUE(std::filesystem::exists(tasks_file()));

  const auto second = manager.list_tasks();
  EXPECT_TRUE(second[0].media_width && second[1].media_width);
  EXPECT_FALSE(second[10].media_width);
}

TEST_F(TaskManagerTest, StopKillsTheRunningYtdlpAndEmptiesItsSlots) {
  TaskManager manager(config, 4);
  manager.tasks->lock()->push_back(sample("t", TaskStatus::Downloading));
  const auto control = TaskControl::create();
  manager.controls->lock()->emplace("t", control);
  const auto started = exe / "started";
  platform::Command command;
  // The shell and its sleep both ignore TERM, since an ignored signal is inherited, so a stop that
  // sent only TERM would leave the run hanging. The file is touched after the trap is set, so once
  // it exists the trap is in force.
  command.program =
      test::write_script(exe.path(), "yt-dlp", "trap '' TERM\nsleep 60 &\ntouch '" + started.string() + "'\nwait\n")
          .string();
  test::RecordingSink sink;
  std::optional<DownloadedFile> outcome;
  // The call blocks until the process ends, hence the thread. The outcome is written there and
  // read only after the join.
  std::jthread runner([&] { outcome = run_ytdlp_process(command, "t", manager.tasks, sink, control); });
  while (!std::filesystem::exists(started)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  manager.stop_task_process("t");
  {
    const test::CancelDeadline deadline("the stopped yt-dlp run");
    runner.join();
  }
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->error().display(), "Download cancelled");
  // The run empties both slots when it ends, but the control stays in the map: unlike a cancel, a
  // stop does not remove it.
  EXPECT_FALSE(*control.pid->lock());
  EXPECT_FALSE(*control.child->lock());
  EXPECT_EQ(manager.controls->lock()->count("t"), 1U);
  manager.stop_task_process("never-started");
}

// Between the reap of a download's child and the clearing of its pid slot the number may already be a stranger's;
// a stop signals only through the child's own handle and leaves the stranger alone.
TEST_F(TaskManagerTest, StopNeverSignalsThePidLeftInTheSlot) {
  TaskManager manager(config, 4);
  manager.tasks->lock()->push_back(sample("t", TaskStatus::Downloading));
  const auto control = TaskControl::create();
  manager.controls->lock()->emplace("t", control);
  // Only the pid slot gets this process; the child slot stays empty. The stop may therefore mark
  // the control cancelled and clear the slot, but has no handle through which to signal.
  auto stranger = platform::Child::spawn({.program = "sleep", .args = {"30"}});
  ASSERT_TRUE(stranger);
  *control.pid->lock() = stranger->pid();

  manager.stop_task_process("t");
  EXPECT_TRUE(control.cancelled.is_cancelled());
  EXPECT_FALSE(*control.pid->lock());
  // False means the process was still there after the full wait.
  EXPECT_FALSE(test::await_process_gone(static_cast<pid_t>(stranger->pid()), std::chrono::milliseconds(500)));
}

TEST(TaskControl, GenerationsAreDistinctAndCopiesShareSlots) {
  const auto first = TaskControl::create();
  const auto second = TaskControl::create();
  EXPECT_GE(first.generation, 1U);
  // The numbers follow each other directly only because nothing else creates a control between the
  // two calls.
  EXPECT_EQ(second.generation, first.generation + 1);
  const auto copy = first;
  copy.cancelled.cancel();
  EXPECT_TRUE(first.cancelled.is_cancelled());
  *copy.pid->lock() = 42;
  EXPECT_EQ(*first.pid->lock(), 42U);
}

}  // namespace
}  // namespace vd::engine::task_manager
