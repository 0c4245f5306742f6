/*
 * Checks that an imported bundle gets no say over which folders deleting and clearing may clean,
 * and that an export leaves out where tasks were downloaded. The fixture sets the download folder
 * to one temporary directory and plants leftovers in a second one. The first test imports, removes
 * the task and compares the names in that second directory with the planted ones; the other
 * follows a recorded folder from tasks.json to the exported text.
 */
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "engine/task_manager/clear_tasks.h"
#include "engine/task_manager/task_actions.h"
#include "service/sync/bundle_transfer.h"
#include "support/temp_dir.h"
#include "sync_fixture.h"

namespace vd::service::sync {
namespace {

namespace fs = std::filesystem;
using records::TaskStatus;
using test_support::sample_bundle;
using test_support::sample_task;

// A bundle can name any folder for a task; only the download folder and the folders this installation itself
// downloaded the task into are ever cleaned.
class ImportedTaskFiles : public test_support::SyncTest {
 protected:
  vd::test::TempDir downloads;
  vd::test::TempDir outside;

  // The base constructor has already built the settings, and `downloads` is initialised before
  // this body runs, so both exist here.
  ImportedTaskFiles() { states.config->lock()->download_dir = downloads.path(); }

  // A bundle file whose paused task "secret" lies outside the download folder and claims to have been downloaded
  // there.
  std::string hostile_bundle() {
    auto task = sample_task("secret", TaskStatus::Paused);
    task.output_path = outside.path();
    task.file_stem = "secret";
    auto bundle = sample_bundle();
    bundle.tasks = {task};
    bundle.settings.download_dir = downloads.path();
    auto text = bundle.serialize(records::json::Layout::Compact).value();
    const std::string stem_field = R"("file_stem":"secret")";
    const auto at = text.find(stem_field);
    EXPECT_NE(at, std::string::npos);
    // The key is spliced into the finished text because the serialized form leaves out
    // download_folders; setting it on the task would not reach the file.
    text.insert(at + stem_field.size(), R"(,"download_folders":[")" + outside.path().string() + R"("])");
    const auto path = data / "hostile.json";
    vd::test::write_file(path, text);
    return path.string();
  }

  std::set<std::string> planted() const {
    // The names follow the bundled task's file stem, "secret", so cleaning by stem in this folder
    // would find them.
    vd::test::write_file(outside / "secret.mp4.part", "x");
    vd::test::write_file(outside / "secret.ytdl", "x");
    fs::create_directories(outside / ".secret_hls");
    vd::test::write_file(outside / ".secret_hls" / "seg0.ts", "x");
    return names();
  }

  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(outside.path())) {
      // Relative paths also cover nested entries: the planted set is the two files, `.secret_hls`
      // and `.secret_hls/seg0.ts`.
      found.insert(fs::relative(entry.path(), outside.path()).string());
    }
    return found;
  }
};

TEST_F(ImportedTaskFiles, DeleteAndClearOfAnImportedTaskDeleteNothingOutsideTheDownloadFolder) {
  const auto files = planted();
  for (const auto mode : {SyncMode::Merge, SyncMode::Replace}) {
    ASSERT_TRUE(import_sync_bundle(states, hostile_bundle(), mode));
    ASSERT_EQ(listed().size(), 1U);
    EXPECT_TRUE(listed().front().download_folders.empty());
    // The list in memory was checked above; this reads the stored form, so a folder that reached
    // the disk alone is noticed too.
    const auto saved =
        records::json::from_text<std::vector<records::StoredTask>>(vd::test::read_file(exe / "tasks.json"));
    ASSERT_TRUE(saved && saved->size() == 1U);
    EXPECT_EQ(saved->front().recorded_folders, std::vector<fs::path>{});
    if (mode == SyncMode::Merge) {
      ASSERT_TRUE(engine::task_manager::delete_task(*states.task_manager->lock(), "secret"));
    } else {
      auto cleared = engine::task_manager::clear_tasks(*states.task_manager->lock(), "downloading");
      ASSERT_EQ(cleared.removed.value(), 1U);
      // Clearing returns the leftovers as a separate step, which must run before the names are
      // compared.
      cleared.leftovers.run();
    }
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(names(), files);
  }
}

TEST_F(ImportedTaskFiles, AnExportCarriesNoRecordOfWhereTasksWereDownloaded) {
  auto task = sample_task("here", TaskStatus::Paused);
  task.download_folders = {outside.path()};
  states.task_manager->lock()->tasks->lock()->push_back(task);
  ASSERT_TRUE(states.task_manager->lock()->save_tasks());
  // Proves the folder was recorded locally, so its absence from the export below means it was left
  // out.
  EXPECT_NE(vd::test::read_file(exe / "tasks.json").find(outside.path().string()), std::string::npos);

  const auto path = export_sync_bundle(states, (data / "out.json").string());
  ASSERT_TRUE(path) << path.error().debug();
  const auto text = vd::test::read_file(*path);
  EXPECT_EQ(text.find("download_folders"), std::string::npos);
  EXPECT_EQ(text.find(outside.path().string()), std::string::npos);
}

}  // namespace
}  // namespace vd::service::sync
