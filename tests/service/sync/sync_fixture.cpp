/*
 * Supplies the sync tests with fixed sample data, an in-memory capture list and a fixture that
 * wires up the shared states. SyncTest redirects the executable and data folders to temporary
 * ones, then builds the settings and the task manager and connects the captures and the token. Its
 * helpers read the task list in memory or the saved JSON files, so a test can compare the two.
 */
#include "sync_fixture.h"

#include <algorithm>

#include "app/config.h"
#include "engine/task_manager/task_manager.h"
#include "platform/folders.h"
#include "support/source_files.h"

namespace vd::service::sync::test_support {

namespace fs = std::filesystem;
using engine::task_manager::TaskManager;

app::Status MemoryCaptures::merge_captures(const std::vector<records::CapturedMedia>& captures) {
  // Counts attempts, so a refused merge is included. The hook runs next, before the failure check
  // and before the list changes.
  ++merges;
  if (on_merge) on_merge();
  if (merge_failure) return app::fail(*merge_failure);
  for (const auto& capture : captures) {
    // Looks at the growing list, so a URL repeated within one call is also added once.
    const bool known = std::ranges::any_of(items, [&](const auto& item) { return item.media_url == capture.media_url; });
    // New captures go to the front: merging a, then b, into an empty list gives b, a.
    if (!known) items.insert(items.begin(), capture);
  }
  return {};
}

records::DownloadTask sample_task(std::string id, records::TaskStatus status) {
  records::DownloadTask task;
  task.id = std::move(id);
  task.url = "https://vimeo.com/76979871";
  task.title = "Sample clip";
  task.platform = records::Platform::Vimeo;
  task.status = status;
  task.quality = "1080p";
  task.progress = 37.5;
  task.file_size = 1000;
  // Agrees with the progress above: 375 of 1000 bytes is 37.5 percent.
  task.downloaded_size = 375;
  task.output_path = "/home/user/Downloads/RizuviDodizEdivededir/Vimeo";
  task.created_at = {1735689600, 250000000};
  task.tags = {"music"};
  return task;
}

records::CapturedMedia sample_capture(std::string media_url) {
  return {"https://site.test/watch", std::move(media_url), {1735689601, 0}};
}

SyncBundle sample_bundle() {
  SyncBundle bundle;
  bundle.exported_at = "2025-03-01T09:30:05.512345600+00:00";
  bundle.app = "RizuviDodizEdivededir";
  bundle.tasks = {sample_task("3f1c0f52-1111-4a4a-8b8b-000000000001", records::TaskStatus::Completed)};
  bundle.tasks[0].output_file = "/home/user/Downloads/RizuviDodizEdivededir/Vimeo/Sample clip.mp4";
  bundle.settings.download_dir = "/home/user/Downloads/RizuviDodizEdivededir";
  bundle.settings.sync_endpoint = "http://127.0.0.1:9/bundle";
  bundle.captured = {sample_capture("https://cdn.site.test/v/master.m3u8")};
  return bundle;
}

fs::path fixture(const std::string& name) { return test::source_file(fs::path("tests/service/sync/fixtures") / name); }

SyncTest::SyncTest() {
  // Both redirections come before the settings and the task manager are built, so paths looked up
  // during construction already lead to the temporary folders.
  platform::override_exe_dir_for_testing(exe.path());
  env.set("XDG_DATA_HOME", data.path().string());
  states.config = std::make_shared<engine::task_manager::SharedConfig>(app::AppConfig{});
  states.task_manager = std::make_shared<platform::Guarded<TaskManager>>(std::in_place, states.config, 4);
  states.captures = &captures;
  // Reads the member at call time, so a test may set `token` after construction.
  states.bearer_token = [this] { return token; };
}

// The override is process-wide and would otherwise point later tests at a deleted folder.
SyncTest::~SyncTest() { platform::override_exe_dir_for_testing({}); }

// The copy is made while both locks are held; they are released when the statement ends.
std::vector<records::DownloadTask> SyncTest::listed() const { return *states.task_manager->lock()->tasks->lock(); }

std::vector<records::DownloadTask> SyncTest::saved_tasks() const {
  auto tasks = records::json::from_text<std::vector<records::DownloadTask>>(vd::test::read_file(exe / "tasks.json"));
  // Text that does not parse gives an empty list, just as a saved empty list does.
  return tasks ? *tasks : std::vector<records::DownloadTask>{};
}

std::optional<app::AppConfig> SyncTest::saved_config() const {
  auto config = app::AppConfig::deserialize_text(vd::test::read_file(exe / "config.json"));
  if (!config) return std::nullopt;
  return *config;
}

void SyncTest::set_tasks(std::vector<records::DownloadTask> tasks) const {
  const auto replaced = states.task_manager->lock()->swap_tasks(std::move(tasks));
}

}  // namespace vd::service::sync::test_support
