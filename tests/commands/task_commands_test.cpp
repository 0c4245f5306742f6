/*
 * Calls the task command bodies directly and checks what they answer and what they leave behind. A
 * test puts tasks in the manager's list, calls a command with JSON text, then compares the answer
 * with the list in memory, tasks.json, the map of controls and the downloads folder. Answers are
 * JSON text too, so "null" is success without a value and an error text carries its own quotes.
 * Tests of stopping attach a real process to a control, because a cancelled flag alone would not
 * show that the download has ended.
 */
#include "commands/task_commands.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/downloader/task_files.h"
#include "engine/task_manager/task_control.h"
#include "records/json/json.h"
#include "support/fake_ffmpeg.h"
#include "support/cancel_deadline.h"
#include "support/fake_tool.h"
#include "support/process_alive.h"
#include "task_fixture.h"

namespace vd::commands {
namespace {

using engine::task_manager::TaskControl;
using records::TaskStatus;
using test_support::args_failure;
using test_support::error_answer;
using test_support::ids_of;

using Body = Answer (*)(const CallArgs&, const States&);

// The name travels with the body because a body does not know what it was called as: the name goes
// into CallArgs and comes back in the text of argument failures.
struct IdCommand {
  std::string_view name;
  Body body;
};

// These commands take one `id`, so a single loop can hold them to the same answers for bad
// arguments and unknown ids.
constexpr std::array<IdCommand, 4> kIdCommands{{
    {"pause_task", pause_task},
    {"stop_task", stop_task},
    {"cancel_task", cancel_task},
    {"delete_task", delete_task},
}};

// ClearByFilter builds its tasks in this order and compares ids in order, so its expected lists
// must be changed together with this array.
constexpr std::array kAllStatuses{TaskStatus::Pending,     TaskStatus::Probing,   TaskStatus::Downloading,
                                  TaskStatus::Paused,      TaskStatus::Transcoding, TaskStatus::Completed,
                                  TaskStatus::Failed,      TaskStatus::Cancelled};

class TaskCommands : public test_support::TaskCommandTest {
 protected:
  // A control with a live `sleep` as its download process, as a started runner would have it.
  TaskControl running_control(const std::string& id) {
    // The map gets a copy and the caller keeps this one. Copies share their state, which is how a
    // test sees the cancellation and the emptied child slot here after the command has worked on
    // the copy in the map.
    const TaskControl control = TaskControl::create();
    control.attach_process(test::sleeper());
    // Both locks are held by temporaries until the end of the statement: the manager stays locked
    // while its map changes and is free again before the command under test needs it.
    states_.task_manager->lock()->controls->lock()->emplace(id, control);
    return control;
  }

  void write_download_files() {
    // Of these five entries the first three are partial data of "Harbour Walk": a part file, a
    // resume state and a segment folder. The finished file and the other title's part file must
    // survive, so a correct deletion goes from 5 entries to 2.
    test::write_file(downloads_ / "Harbour Walk.mp4.part", "partial");
    test::write_file(downloads_ / "Harbour Walk.f137.mp4.ytdl", "state");
    test::write_file(downloads_ / ".Harbour Walk_hls" / "seg-1.ts", "segment");
    test::write_file(downloads_ / "Harbour Walk.mp4", "finished");
    test::write_file(downloads_ / "River Song.mp4.part", "someone else's");
  }

  [[nodiscard]] std::vector<std::string> download_files() const {
    std::vector<std::string> names;
    // Lists the top level only, so the segment folder counts as one name however many segments it
    // holds.
    for (const auto& entry : std::filesystem::directory_iterator(downloads_)) {
      names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives no fixed order; sorting lets the result be compared with a
    // literal list.
    std::ranges::sort(names);
    return names;
  }
};

TEST_F(TaskCommands, IdArgumentErrors) {
  for (const auto& command : kIdCommands) {
    EXPECT_EQ(call(command.body, command.name, "{}"),
              std::unexpected(args_failure("id", command.name,
                                           fmt::format("command {} missing required key id", command.name))));
    EXPECT_EQ(call(command.body, command.name, R"({"id":5})"),
              std::unexpected(args_failure("id", command.name, "invalid type: integer `5`, expected a string")));
    // For `id` a null is a wrong type and not a missing key, unlike the filter of
    // clear_completed_tasks, where null and a missing key do the same.
    EXPECT_EQ(call(command.body, command.name, R"({"id":null})"),
              std::unexpected(args_failure("id", command.name, "invalid type: null, expected a string")));
  }
  // After three refused calls for each command there is still no tasks.json, so arguments are
  // checked before anything is saved.
  EXPECT_FALSE(saved());
}

TEST_F(TaskCommands, UnknownIdIsTaskNotFoundAndSavesNothing) {
  set_tasks({task("a", TaskStatus::Downloading)});
  for (const auto& command : kIdCommands) {
    // The extra key must not change the answer: unknown arguments are ignored and the failure is
    // about the id.
    EXPECT_EQ(call(command.body, command.name, R"({"id":"nope","extra":1})"),
              std::unexpected(error_answer(app::AppError::task_not_found("nope"), app::ErrorSource::Application)))
        << command.name;
  }
  // The application's own error keeps its text: no advice about an expired video link.
  EXPECT_EQ(error_answer(app::AppError::task_not_found("nope"), app::ErrorSource::Application),
            R"("Task not found: nope")");
  EXPECT_FALSE(saved());
  EXPECT_EQ(tasks_in_memory().size(), 1U);
}

TEST_F(TaskCommands, PauseByStatus) {
  for (const auto status : kAllStatuses) {
    // set_tasks changes memory only, so a file left by an earlier status would make a refused
    // pause look saved. Removing it ties saved() to this round.
    std::filesystem::remove(exe_ / "tasks.json");
    set_tasks({task("t", status)});
    const auto answer = call(pause_task, "pause_task", R"({"id":"t"})");
    const auto after = tasks_in_memory().front();
    if (records::is_running(status)) {
      EXPECT_EQ(answer, "null");
      // Speed and time left describe a running transfer and are emptied, while the progress of 40
      // and the old error text stay with the paused task.
      EXPECT_EQ(after.status, TaskStatus::Paused);
      EXPECT_EQ(after.speed, "");
      EXPECT_EQ(after.eta, "");
      EXPECT_EQ(after.progress, 40);
      EXPECT_EQ(after.error_message, "earlier failure");
      EXPECT_EQ(saved_tasks().front().status, TaskStatus::Paused);
    } else {
      EXPECT_EQ(answer, std::unexpected(std::string(R"("Task is not downloading")"))) << static_cast<int>(status);
      // A refused pause changes nothing: the status and speed are as they were set and no file is
      // written.
      EXPECT_EQ(after.status, status);
      EXPECT_EQ(after.speed, "1.0MiB/s");
      EXPECT_FALSE(saved());
    }
  }
}

TEST_F(TaskCommands, PauseStopsTheProcessButKeepsTheControlAndThePartialFiles) {
  write_download_files();
  set_tasks({task("t", TaskStatus::Downloading)});
  const auto control = running_control("t");
  // The process id is copied out before the command runs, because the check for the ended process
  // comes after the control has given up its child.
  const auto pid = static_cast<pid_t>(control.pid->lock()->value());

  EXPECT_EQ(call(pause_task, "pause_task", R"({"id":"t"})"), "null");
  EXPECT_TRUE(control.cancelled.is_cancelled());
  EXPECT_TRUE(test::await_process_gone(pid));
  EXPECT_FALSE(control.child->lock()->has_value());
  EXPECT_TRUE(has_control("t")) << "its runner saves the paused task when it ends";
  // All five entries are still there: pausing deletes no partial data, which a later resume needs.
  EXPECT_EQ(download_files().size(), 5U);
}

TEST_F(TaskCommands, StopAndCancelByStatus) {
  // Stop and cancel are held to the same results, and both answer "null" for every status,
  // finished ones included.
  for (const auto& command : {IdCommand{"stop_task", stop_task}, IdCommand{"cancel_task", cancel_task}}) {
    for (const auto status : kAllStatuses) {
      std::filesystem::remove(exe_ / "tasks.json");
      set_tasks({task("t", status)});
      EXPECT_EQ(call(command.body, command.name, R"({"id":"t"})"), "null");
      const auto after = saved_tasks().front();
      // Completed is the one status that is left alone. A Failed task with "earlier failure", for
      // example, becomes Cancelled without an error text, while a Completed one keeps both its
      // status and that text.
      const bool completed = status == TaskStatus::Completed;
      EXPECT_EQ(after.status, completed ? TaskStatus::Completed : TaskStatus::Cancelled) << command.name;
      EXPECT_EQ(after.error_message, completed ? std::optional<std::string>("earlier failure") : std::nullopt);
      EXPECT_EQ(after.progress, 40);
      // Unlike a pause, stop and cancel leave the last speed in place.
      EXPECT_EQ(after.speed, "1.0MiB/s");
    }
  }
}

TEST_F(TaskCommands, StopEndsTheProcessDropsTheControlAndDeletesOnlyItsPartialFiles) {
  write_download_files();
  set_tasks({task("t", TaskStatus::Downloading)});
  const auto control = running_control("t");
  const auto pid = static_cast<pid_t>(control.pid->lock()->value());

  EXPECT_EQ(call(stop_task, "stop_task", R"({"id":"t"})"), "null");
  EXPECT_TRUE(test::await_process_gone(pid));
  // Here the control leaves the map at once, whereas a pause keeps it for the runner.
  EXPECT_FALSE(has_control("t"));
  EXPECT_EQ(download_files(), (std::vector<std::string>{"Harbour Walk.mp4", "River Song.mp4.part"}));
}

TEST_F(TaskCommands, DeleteOfAnUnfinishedTaskStopsItAndRemovesItsPartialFilesOnly) {
  write_download_files();
  auto completed = task("a", TaskStatus::Completed);
  // With the fixture's default title this task would share the stem of the deleted one, and the
  // file check could no longer tell whose files were meant.
  completed.title = "Sea View";
  auto failed = task("b", TaskStatus::Failed);
  // This task owns "River Song.mp4.part", so the deletion of "t" has to leave that file although
  // it is partial data too.
  failed.title = "River Song";
  set_tasks({completed, task("t", TaskStatus::Downloading), failed});
  const auto control = running_control("t");
  const auto pid = static_cast<pid_t>(control.pid->lock()->value());

  EXPECT_EQ(call(delete_task, "delete_task", R"({"id":"t"})"), "null");
  EXPECT_TRUE(control.cancelled.is_cancelled());
  EXPECT_TRUE(test::await_process_gone(pid));
  EXPECT_FALSE(has_control("t"));
  // The neighbours on both sides remain in their old order, in memory and in the file.
  EXPECT_EQ(ids_of(tasks_in_memory()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ids_of(saved_tasks()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(download_files(), (std::vector<std::string>{"Harbour Walk.mp4", "River Song.mp4.part"}));
}

// Finished tasks leave their files, leftovers included; a title too short to name files deletes nothing.
TEST_F(TaskCommands, DeleteLeavesFilesOfFinishedAndUntitledTasks) {
  struct Case {
    TaskStatus status;
    std::string_view title;
  };
  // The last two rows are unfinished, a state in which a delete does remove partial files, so it
  // is their titles alone that hold the deletion back.
  for (const auto& c : {Case{TaskStatus::Completed, "Harbour Walk"}, Case{TaskStatus::Failed, "Harbour Walk"},
                        Case{TaskStatus::Cancelled, "Harbour Walk"}, Case{TaskStatus::Paused, ""},
                        Case{TaskStatus::Downloading, "H-a-r"}}) {
    // The same five files are written again for each case, so a loss in one round cannot hide in
    // the next.
    write_download_files();
    auto made = task("t", c.status);
    made.title = c.title;
    set_tasks({made});
    EXPECT_EQ(call(delete_task, "delete_task", R"({"id":"t"})"), "null");
    EXPECT_TRUE(tasks_in_memory().empty());
    EXPECT_EQ(download_files().size(), 5U) << c.title << " " << static_cast<int>(c.status);
  }
}

// No control is registered here, so the deletion of partial files must not depend on finding one.
TEST_F(TaskCommands, DeleteOfAPausedTaskRemovesItsPartialFiles) {
  write_download_files();
  set_tasks({task("t", TaskStatus::Paused)});
  EXPECT_EQ(call(delete_task, "delete_task", R"({"id":"t"})"), "null");
  EXPECT_EQ(download_files(), (std::vector<std::string>{"Harbour Walk.mp4", "River Song.mp4.part"}));
}

TEST_F(TaskCommands, ClearByFilter) {
  struct Case {
    std::string_view args;
    std::string_view removed;
    std::vector<std::string> kept;
  };
  // The eight tasks split into five unfinished and three finished. No filter, null, "all" and an
  // unknown word such as "Completed" remove the three finished ones; "failed" takes Cancelled
  // along and removes 2; "downloading" means every unfinished status and removes 5. Filter words
  // are case-sensitive, as "Completed" and "completed" give 3 and 1.
  const std::vector<Case> cases{
      {R"({})", "3", {"pending", "probing", "downloading", "paused", "transcoding"}},
      {R"({"filter":null})", "3", {"pending", "probing", "downloading", "paused", "transcoding"}},
      {R"({"filter":"all"})", "3", {"pending", "probing", "downloading", "paused", "transcoding"}},
      {R"({"filter":"Completed"})", "3", {"pending", "probing", "downloading", "paused", "transcoding"}},
      {R"({"filter":"completed"})", "1",
       {"pending", "probing", "downloading", "paused", "transcoding", "failed", "cancelled"}},
      {R"({"filter":"failed"})", "2",
       {"pending", "probing", "downloading", "paused", "transcoding", "completed"}},
      {R"({"filter":"downloading"})", "5", {"completed", "failed", "cancelled"}},
  };
  for (const auto& c : cases) {
    std::vector<records::DownloadTask> tasks;
    for (const auto status : kAllStatuses) {
      // Each id is the status's own JSON name, looked up by its enum value, so the expected lists
      // read as statuses.
      tasks.push_back(task(std::string(records::json::EnumNames<TaskStatus>::names[static_cast<std::size_t>(status)]), status));
    }
    set_tasks(tasks);
    // A control must leave together with its task. The emplace does nothing if the control is
    // still there from the round before.
    states_.task_manager->lock()->controls->lock()->emplace("completed", TaskControl::create());
    std::filesystem::remove(exe_ / "tasks.json");
    EXPECT_EQ(call(clear_completed_tasks, "clear_completed_tasks", c.args), std::string(c.removed)) << c.args;
    EXPECT_EQ(ids_of(tasks_in_memory()), c.kept) << c.args;
    EXPECT_EQ(ids_of(saved_tasks()), c.kept) << c.args;
    // The count serves as a mark for the filter: with "2" and "5" the completed task stays, so its
    // control must stay as well.
    EXPECT_EQ(has_control("completed"), c.removed == "2" || c.removed == "5") << c.args;
  }
}

TEST_F(TaskCommands, ClearOfAnEmptyListAnswersZeroAndStillSaves) {
  EXPECT_EQ(call(clear_completed_tasks, "clear_completed_tasks", R"({"filter":"failed"})"), "0");
  // saved_tasks() fails when tasks.json is missing, so this also proves that a clear with nothing
  // to remove wrote the file.
  EXPECT_TRUE(saved_tasks().empty());
  EXPECT_EQ(call(clear_completed_tasks, "clear_completed_tasks", R"({"filter":5})"),
            std::unexpected(args_failure("filter", "clear_completed_tasks",
                                         "invalid type: integer `5`, expected a string")));
}

// The running and the waiting download are stopped and their partial files go; finished media stays.
TEST_F(TaskCommands, ClearOfUnfinishedTasksStopsThemAndDeletesTheirPartialFiles) {
  write_download_files();
  auto waiting = task("wait", TaskStatus::Downloading);
  // The title makes "River Song.mp4.part" this task's file, so it has to go here although it
  // survives in the tests above.
  waiting.title = "River Song";
  auto done = task("done", TaskStatus::Completed);
  done.title = "Sea View";
  set_tasks({task("run", TaskStatus::Downloading), waiting, done});
  const auto control = running_control("run");
  const auto pid = static_cast<pid_t>(control.pid->lock()->value());
  // A waiting download has a control but no process, so its cancelled flag is the only sign that
  // it was told to stop.
  const TaskControl waiting_control = TaskControl::create();
  states_.task_manager->lock()->controls->lock()->emplace("wait", waiting_control);

  EXPECT_EQ(call(clear_completed_tasks, "clear_completed_tasks", R"({"filter":"downloading"})"), "2");
  EXPECT_TRUE(test::await_process_gone(pid));
  EXPECT_TRUE(waiting_control.cancelled.is_cancelled());
  EXPECT_FALSE(has_control("run"));
  EXPECT_FALSE(has_control("wait"));
  EXPECT_EQ(ids_of(saved_tasks()), (std::vector<std::string>{"done"}));
  EXPECT_EQ(download_files(), (std::vector<std::string>{"Harbour Walk.mp4"}));
}

// "Episode 10" keeps its resume data, whatever its status, when "Episode 1", whose stem begins its names, is
// cancelled, deleted or cleared.
TEST_F(TaskCommands, ALongerStemOfAnyStatusKeepsItsFiles) {
  // Each suffix is written for both titles. "Episode 10.mp4.part" begins with "Episode 1", so a
  // plain prefix test would delete the other episode's data.
  constexpr std::array<std::string_view, 4> kSuffixes = {".mp4.part", ".mp4.part0", ".mp4.part1",
                                                         ".mp4.native.ytdl.source"};
  struct Case {
    std::string_view name;
    Body body;
    std::string_view args;
  };
  // The clear filter matches only unfinished tasks, so with "ten" finished all four commands
  // remove or cancel "one" alone.
  const std::array<Case, 4> commands{{{"cancel_task", cancel_task, R"({"id":"one"})"},
                                      {"stop_task", stop_task, R"({"id":"one"})"},
                                      {"delete_task", delete_task, R"({"id":"one"})"},
                                      {"clear_completed_tasks", clear_completed_tasks, R"({"filter":"downloading"})"}}};
  for (const auto& [name, body, args] : commands) {
    for (const auto status : {TaskStatus::Completed, TaskStatus::Failed, TaskStatus::Cancelled}) {
      std::vector<std::string> kept;
      for (const auto suffix : kSuffixes) {
        test::write_file(downloads_ / fmt::format("Episode 1{}", suffix), "mine");
        test::write_file(downloads_ / fmt::format("Episode 10{}", suffix), "resume data");
        kept.push_back(fmt::format("Episode 10{}", suffix));
      }
      std::ranges::sort(kept);
      auto one = task("one", TaskStatus::Downloading);
      one.title = "Episode 1";
      auto ten = task("ten", status);
      ten.title = "Episode 10";
      set_tasks({one, ten});

      // Only success is checked, because the answers differ: the id commands give "null" and the
      // clear gives a count.
      EXPECT_TRUE(call(body, name, args)) << name;
      EXPECT_EQ(download_files(), kept) << name << " " << static_cast<int>(status);
      // The command has deleted the files of "one", so removing the kept ones leaves an empty
      // folder for the next of the 12 rounds.
      for (const auto& file : kept) {
        std::filesystem::remove(downloads_ / file);
      }
    }
  }
}

// Clearing 10,000 unfinished tasks in a folder of 3,000 files lists the folder once and deletes once the tasks
// have left the list, with the task manager free: another command is answered meanwhile.
TEST_F(TaskCommands, AClearDeletesWithTheTaskManagerFree) {
  std::vector<records::DownloadTask> tasks;
  for (int number = 1; number <= 10000; ++number) {
    auto episode = task(fmt::format("e{}", number), TaskStatus::Paused);
    episode.title = fmt::format("Episode {}", number);
    tasks.push_back(std::move(episode));
  }
  auto special = task("special", TaskStatus::Failed);
  // Five of the cleared titles, "Episode 1", "Episode 10", "Episode 100", "Episode 1000" and
  // "Episode 10000", are prefixes of this one. Being Failed, the task does not match the filter
  // and its files must stay.
  special.title = "Episode 100000";
  tasks.push_back(special);
  set_tasks(std::move(tasks));
  std::vector<std::string> kept;
  // Only the first 2,000 tasks have a partial file. With 996 finished files and the four of
  // "Episode 100000" that makes 3,000, of which 1,000 must remain.
  for (int number = 1; number <= 2000; ++number) {
    test::write_file(downloads_ / fmt::format("Episode {}.mp4.part", number), "partial");
  }
  for (int number = 1; number <= 996; ++number) {
    kept.push_back(fmt::format("Episode {}.mp4", number));
  }
  for (const auto* suffix : {".mp4.part", ".mp4.part0", ".mp4.part1", ".mp4.native.ytdl.source"}) {
    kept.push_back(std::string("Episode 100000") + suffix);
  }
  for (const auto& name : kept) {
    test::write_file(downloads_ / name, "kept");
  }
  std::ranges::sort(kept);
  ASSERT_EQ(download_files().size(), 3000U);

  std::atomic<int> listings = 0;
  // The future is declared outside the hook because the destructor of a std::async future waits
  // for its task. Inside the hook it would block the clear for good if the clear still held the
  // task manager.
  std::future<Answer> other;
  bool answered = false;
  const engine::downloader::FolderListedHookForTesting hook([&](const std::filesystem::path& folder) {
    // The folder is compared first, so other folders are not counted. The first listing sees 0 and
    // goes on; a second one is counted but starts no further command.
    if (folder != downloads_ || listings++ > 0) {
      return;
    }
    other = std::async(std::launch::async, [&] { return call(get_tasks, "get_tasks", "{}"); });
    // The wait has a deadline, so a clear that holds the task manager leads to a failed check
    // instead of a deadlock.
    answered = other.wait_for(test::kCancelDeadline) == std::future_status::ready;
  });
  // The answer counts tasks, not files: 8,000 of these have nothing on disk.
  EXPECT_EQ(call(clear_completed_tasks, "clear_completed_tasks", R"({"filter":"downloading"})"), "10000");

  EXPECT_TRUE(answered) << "get_tasks waited for the clear's deletions";
  EXPECT_EQ(listings, 1);
  EXPECT_EQ(ids_of(tasks_in_memory()), (std::vector<std::string>{"special"}));
  EXPECT_EQ(download_files(), kept);
}

// A save that fails is the answer; the list in memory is already shortened.
TEST_F(TaskCommands, ClearWhoseSaveFailsStillRemovesTheTasksInMemory) {
  // A folder with content stands where tasks.json belongs, so the file cannot be written.
  std::filesystem::create_directories(exe_ / "tasks.json" / "blocker");
  set_tasks({task("done", TaskStatus::Completed), task("run", TaskStatus::Downloading)});
  const auto answer = call(clear_completed_tasks, "clear_completed_tasks", R"({})");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with(R"("IO error: )")) << answer.error();
  EXPECT_EQ(ids_of(tasks_in_memory()), (std::vector<std::string>{"run"}));
}

// ffprobe runs without the manager's lock, so other commands go on meanwhile, and a file it cannot size is not
// probed again at every listing, only once it has changed.
TEST_F(TaskCommands, ListingProbesOutsideTheLockAndRemembersFilesThatFailed) {
  const auto probes = exe_ / "probes.log";
  // The script logs its run before it writes its process id, so the log is complete once the test
  // sees the id. It then waits for the release file, for at most 100 steps of 0.1 s, and exits
  // with 1 to count as a failed probe.
  test::write_script(exe_ / "3rd" / "ffmpeg", "ffprobe",
                     fmt::format("echo $$ >> '{0}/probes.log'\necho $$ > '{0}/probe.pid'\n"
                                 "i=0; while [ ! -e '{0}/release' ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done\n"
                                 "exit 1\n",
                                 exe_.path().string()));
  auto done = task("done", TaskStatus::Completed);
  done.output_file = downloads_ / "Harbour Walk.mp4";
  test::write_file(*done.output_file, "not a video");
  set_tasks({done});

  // The listing blocks until the script is released, so it needs a thread of its own. If an
  // assertion returns early, the joining destructor still ends, because the script gives up by
  // itself after about 10 s.
  std::jthread listing([&] { EXPECT_TRUE(call(get_tasks, "get_tasks", "{}")); });
  const pid_t probe = test::await_pid_file(exe_ / "probe.pid");
  ASSERT_NE(probe, 0);
  {
    // If the listing held the lock while probing, this call would return only after the script had
    // ended, and the next check would find the process gone. The block ends before the join so
    // that the listing can take the lock again.
    const auto manager = states_.task_manager->lock();
    EXPECT_TRUE(test::process_alive(probe)) << "the lock was free only after ffprobe had ended";
  }
  test::write_file(exe_ / "release", "");
  listing.join();

  ASSERT_TRUE(call(get_tasks, "get_tasks", "{}"));
  // Two listings and still one logged run: the failed file was remembered.
  EXPECT_EQ(test::recorded_args(probes).size(), 1U);
  // Only the modification time moves, by 5 s, and that is enough to count as a change. The release
  // file still exists, so the second probe ends at once.
  std::filesystem::last_write_time(*done.output_file,
                                   std::filesystem::last_write_time(*done.output_file) + std::chrono::seconds(5));
  ASSERT_TRUE(call(get_tasks, "get_tasks", "{}"));
  EXPECT_EQ(test::recorded_args(probes).size(), 2U);
}

}  // namespace
}  // namespace vd::commands
