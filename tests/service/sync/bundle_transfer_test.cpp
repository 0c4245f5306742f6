/*
 * Runs the export, import and apply of sync bundles and looks at what they leave behind. A test
 * fills the fixture's states, writes a bundle with bundle_file, imports it, then compares memory
 * (listed, the locked config) with disk (saved_tasks, saved_config, files under exe). The import
 * applies tasks first, then settings, then captures, and nothing is rolled back, so several tests
 * make a late step fail to see which earlier ones took hold. The fixture's captures object stands
 * for the last step: it counts merges and can be told to fail or to run a callback.
 */
#include "service/sync/bundle_transfer.h"

#include <array>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <vector>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "sync_fixture.h"

namespace vd::service::sync {
namespace {

namespace fs = std::filesystem;
using records::TaskStatus;
using test_support::sample_bundle;
using test_support::sample_capture;
using test_support::sample_task;

// import_sync_bundle takes a path rather than a bundle, so the tests need one put on disk first.
class BundleTransfer : public test_support::SyncTest {
 protected:
  // A bundle file with these tasks, settings that allow 9 downloads and one new capture.
  std::string bundle_file(std::vector<records::DownloadTask> tasks) {
    auto bundle = sample_bundle();
    bundle.tasks = std::move(tasks);
    bundle.settings.max_concurrent = 9;
    // The name is the same for each call, so a bundle has to be imported before the next one is
    // written.
    const auto path = (data / "in.json").string();
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a string cannot do.
    EXPECT_TRUE(write_sync_bundle(bundle, path));
    return path;
  }
};

TEST_F(BundleTransfer, MergeAnswersTheCountOfNewIdsAndStillAppliesSettingsAndCaptures) {
  struct Case {
    std::vector<std::string> incoming_ids;
    std::string answer;
    std::vector<std::string> listed_ids;
  };
  // The answer counts ids that were not listed before, each of them once. For c, a, c, d on top of
  // a and b: c is new, a is known, the second c repeats, d is new, which makes 2 and appends c and
  // d in the order they came.
  const std::array cases{
      Case{{"a", "b"}, "Imported 0 new tasks", {"a", "b"}},
      Case{{"c"}, "Imported 1 new tasks", {"a", "b", "c"}},
      Case{{"c", "a", "c", "d"}, "Imported 2 new tasks", {"a", "b", "c", "d"}},
      Case{{}, "Imported 0 new tasks", {"a", "b"}},
  };
  for (const auto& c : cases) {
    set_tasks({sample_task("a", TaskStatus::Completed), sample_task("b", TaskStatus::Failed)});
    captures.items.clear();
    *states.config->lock() = app::AppConfig{};
    std::vector<records::DownloadTask> incoming;
    for (const auto& id : c.incoming_ids) incoming.push_back(sample_task(id, TaskStatus::Pending));

    // Giving no mode must act as giving true: both merge. The task list is set again for each of
    // the two, otherwise c would be known in the second pass and the answer would drop from 1 to
    // 0.
    for (const auto mode : {std::optional<bool>(), std::optional<bool>(true)}) {
      set_tasks({sample_task("a", TaskStatus::Completed), sample_task("b", TaskStatus::Failed)});
      const auto answer = import_sync_bundle(states, bundle_file(incoming), sync_mode(mode));
      ASSERT_TRUE(answer) << answer.error().debug();
      EXPECT_EQ(*answer, c.answer);
      std::vector<std::string> ids;
      for (const auto& task : listed()) ids.push_back(task.id);
      EXPECT_EQ(ids, c.listed_ids) << c.answer;
      // The file must hold the same merged list as memory, even when no task was new.
      EXPECT_EQ(saved_tasks(), listed());
      EXPECT_EQ(states.config->lock()->max_concurrent, 9U);
      EXPECT_EQ(saved_config()->max_concurrent, 9U);
      // Captures are cleared once for each case but merged once for each mode, so the second pass
      // brings the same capture again and still has to leave one.
      ASSERT_EQ(captures.items.size(), 1U);
    }
  }
}

// For an id that is already listed the local task wins whole: neither the new title nor the Failed
// status gets through. A task with a new id comes in with its error message and retry count.
TEST_F(BundleTransfer, MergedTaskKeepsEveryFieldButADuplicateIdIsDroppedEvenWhenItDiffers) {
  set_tasks({sample_task("a", TaskStatus::Completed)});
  auto changed = sample_task("a", TaskStatus::Failed);
  changed.title = "Changed elsewhere";
  auto fresh = sample_task("n", TaskStatus::Failed);
  fresh.error_message = "HTTP 403";
  fresh.retry_count = 2;
  ASSERT_TRUE(import_sync_bundle(states, bundle_file({changed, fresh}), SyncMode::Merge));
  const auto list = listed();
  ASSERT_EQ(list.size(), 2U);
  EXPECT_EQ(list[0], sample_task("a", TaskStatus::Completed));
  EXPECT_EQ(list[1], fresh);
}

// A task that was running where the bundle was made has no download behind it here, so both
// running states turn into Paused in either mode.
TEST_F(BundleTransfer, ImportedRunningTasksComeInPausedAndNothingStarts) {
  for (const auto mode : {SyncMode::Merge, SyncMode::Replace}) {
    set_tasks({});
    ASSERT_TRUE(import_sync_bundle(
        states, bundle_file({sample_task("d", TaskStatus::Downloading), sample_task("p", TaskStatus::Probing)}), mode));
    for (const auto& task : listed()) EXPECT_EQ(task.status, TaskStatus::Paused) << task.id;
    EXPECT_TRUE(states.task_manager->lock()->controls->lock()->empty());
  }
}

// Replacing drops duplicates within the bundle itself: a, b, a gives a, b, and the title and
// status are those of the first a.
TEST_F(BundleTransfer, ReplaceKeepsOnlyTheFirstOfTasksSharingAnId) {
  set_tasks({sample_task("old", TaskStatus::Completed)});
  auto second = sample_task("a", TaskStatus::Failed);
  second.title = "The later one";
  const auto answer = import_sync_bundle(
      states, bundle_file({sample_task("a", TaskStatus::Completed), sample_task("b", TaskStatus::Pending), second}),
      SyncMode::Replace);
  ASSERT_TRUE(answer) << answer.error().debug();
  const auto list = listed();
  std::vector<std::string> ids;
  for (const auto& task : list) ids.push_back(task.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(list[0], sample_task("a", TaskStatus::Completed));
  EXPECT_EQ(saved_tasks(), list);
}

TEST_F(BundleTransfer, OtherCommandsTakeTheTaskManagerWhileTheImportWritesItsFiles) {
  std::promise<void> taken;
  auto taken_future = taken.get_future();
  // Declared after the promise, so it is destroyed, and thereby joined, before the promise its
  // thread uses.
  std::jthread other_command;
  bool lock_was_free = false;
  // The callback runs in the middle of the import, on its thread. It starts a second thread that
  // locks the task manager and waits for it: if the import still held that lock, the wait would
  // end after 10 seconds with false instead of hanging for good.
  captures.on_merge = [&] {
    other_command = std::jthread([&] {
      const auto manager = states.task_manager->lock();
      taken.set_value();
    });
    lock_was_free = taken_future.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  };
  ASSERT_TRUE(import_sync_bundle(states, bundle_file({sample_task("n", TaskStatus::Pending)}), SyncMode::Merge));
  EXPECT_TRUE(lock_was_free);
}

TEST_F(BundleTransfer, BundleWithAHugeTitleIsRefusedAndChangesNothing) {
  set_tasks({sample_task("a", TaskStatus::Completed)});
  // Saved up front so that there is a tasks.json whose bytes can be compared after the refusal.
  ASSERT_TRUE(states.task_manager->lock()->save_tasks());
  const auto tasks_file = vd::test::read_file(exe / "tasks.json");
  // A 150 MB title, written around the rest of the bundle piece by piece.
  auto bundle = sample_bundle();
  bundle.tasks[0].title = "@title@";
  const auto text = *bundle.serialize(records::json::Layout::Pretty);
  const auto at = text.find("@title@");
  const auto path = data / "huge-title.json";
  {
    std::ofstream out(path, std::ios::binary);
    out << text.substr(0, at);
    const std::string piece(1'000'000, 'x');
    for (int count = 0; count < 150; ++count) out << piece;
    // Skips the 7 characters of the marker, which the 150 pieces of 1,000,000 bytes replace.
    out << text.substr(at + 7);
  }
  const auto answer = import_sync_bundle(states, path.string(), SyncMode::Merge);
  ASSERT_FALSE(answer);
  // The message counts tasks from 1, so tasks[0] is task 1. On a mismatch only 200 characters of
  // the error are printed, in case it carries the title.
  EXPECT_EQ(answer.error(), app::AppError::other("Sync bundle refused: the title of task 1 is longer than 1 MiB"))
      << answer.error().debug().substr(0, 200);
  EXPECT_EQ(listed(), std::vector{sample_task("a", TaskStatus::Completed)});
  EXPECT_EQ(vd::test::read_file(exe / "tasks.json"), tasks_file);
  EXPECT_FALSE(fs::exists(exe / "config.json"));
  EXPECT_EQ(captures.merges, 0);
}

TEST_F(BundleTransfer, ReplaceWithAnEmptyListSavesItAndKeepsTheConcurrencyLimit) {
  set_tasks({sample_task("a", TaskStatus::Completed)});
  // The imported limit of 9 reaches the config, but the semaphore that is already in use keeps its
  // permits.
  const auto permits_before = states.task_manager->lock()->semaphore.permits();
  const auto answer = import_sync_bundle(states, bundle_file({}), SyncMode::Replace);
  ASSERT_TRUE(answer) << answer.error().debug();
  EXPECT_EQ(*answer, "Full sync import completed");
  EXPECT_TRUE(listed().empty());
  EXPECT_TRUE(saved_tasks().empty());
  // Checked apart from the empty list: the file has to be written even when there is nothing to
  // put in it.
  EXPECT_TRUE(fs::exists(exe / "tasks.json"));
  EXPECT_EQ(states.config->lock()->max_concurrent, 9U);
  EXPECT_EQ(states.task_manager->lock()->semaphore.permits(), permits_before);
}

TEST_F(BundleTransfer, RefusedFileChangesNothing) {
  set_tasks({sample_task("a", TaskStatus::Completed)});
  states.config->lock()->max_concurrent = 2;
  for (const auto& file : {test_support::fixture("version2.json"), test_support::fixture("truncated.json"),
                            test_support::fixture("utf16.json"), exe / "absent.json"}) {
    const auto name = file.filename().string();
    const auto answer = import_sync_bundle(states, file.string(), SyncMode::Replace);
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(listed().size(), 1U) << name;
    EXPECT_EQ(states.config->lock()->max_concurrent, 2U) << name;
    EXPECT_EQ(captures.merges, 0) << name;
  }
  EXPECT_FALSE(fs::exists(exe / "config.json"));
}

TEST_F(BundleTransfer, FailedStepsLeaveTheEarlierOnesDone) {
  set_tasks({sample_task("a", TaskStatus::Completed)});
  captures.merge_failure = app::AppError::other("store locked");
  const auto failed = import_sync_bundle(states, bundle_file({sample_task("n", TaskStatus::Pending)}), SyncMode::Merge);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "store locked");
  // The task a and the imported n: the failed capture merge undid neither the tasks nor the
  // settings.
  EXPECT_EQ(listed().size(), 2U);
  EXPECT_EQ(saved_config()->max_concurrent, 9U);

  // config.json cannot be written: a folder stands in its place. Tasks are applied, captures untouched.
  captures.merge_failure.reset();
  captures.merges = 0;
  fs::remove(exe / "config.json");
  // The inner folder keeps config.json from being empty, so a plain remove cannot clear it out of
  // the way.
  fs::create_directories(exe / "config.json" / "x");
  const auto unsaved = import_sync_bundle(states, bundle_file({sample_task("m", TaskStatus::Pending)}), SyncMode::Merge);
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error().kind(), app::ErrorKind::Io);
  EXPECT_EQ(listed().size(), 3U);
  EXPECT_EQ(states.config->lock()->max_concurrent, 9U);
  EXPECT_EQ(captures.merges, 0);
}

// Saving the settings fails here, which makes the order visible: captures are merged once if they
// come before the settings, and not at all if they come after.
TEST_F(BundleTransfer, PullOrderMergesCapturesBeforeTheSettingsWhenReplacing) {
  fs::create_directories(exe / "config.json" / "x");
  for (const auto order : {ApplyOrder::SettingsThenCaptures, ApplyOrder::CapturesThenSettings}) {
    captures.merges = 0;
    const auto applied = apply_sync_bundle(sample_bundle(), SyncMode::Replace, states, order);
    ASSERT_FALSE(applied);
    EXPECT_EQ(captures.merges, order == ApplyOrder::CapturesThenSettings ? 1 : 0);
    // Merging keeps the file import's order whichever is asked.
    captures.merges = 0;
    ASSERT_FALSE(apply_sync_bundle(sample_bundle(), SyncMode::Merge, states, order));
    EXPECT_EQ(captures.merges, 0);
  }
}

TEST_F(BundleTransfer, ExportThenReplaceImportLeavesEverythingAsItWas) {
  // Both statuses are ones an import leaves alone; a Downloading task would come back Paused and
  // break the comparison.
  set_tasks({sample_task("a", TaskStatus::Completed), sample_task("b", TaskStatus::Paused)});
  states.config->lock()->theme = "dark";
  captures.items = {sample_capture("https://cdn.site.test/a.mp4"), sample_capture("https://cdn.site.test/b.m3u8")};
  const auto tasks_before = listed();
  const auto config_before = *states.config->lock();
  const auto captures_before = captures.items;

  const auto path = export_sync_bundle(states, std::nullopt);
  ASSERT_TRUE(path) << path.error().debug();
  // With no path given, the export chooses a place under the data folder and answers the full
  // path.
  EXPECT_EQ(fs::path(*path).parent_path(), data / "RizuviDodizEdivededir");
  const auto answer = import_sync_bundle(states, *path, SyncMode::Replace);
  ASSERT_TRUE(answer) << answer.error().debug();
  EXPECT_EQ(listed(), tasks_before);
  EXPECT_EQ(*states.config->lock(), config_before);
  EXPECT_EQ(captures.items, captures_before);
}

}  // namespace
}  // namespace vd::service::sync
