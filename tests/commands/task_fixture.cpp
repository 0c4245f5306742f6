/*
 * Builds a private environment for each command test and gives it short ways to seed and read
 * state. The constructor redirects the executable's folder and makes a config that the states and
 * the task manager share; the destructor takes the redirection back. Seeding touches memory only,
 * so a tasks.json that appears later was written by the command under test.
 */
#include "task_fixture.h"

#include <fmt/format.h>

#include "platform/folders.h"
#include "records/json/json.h"

namespace vd::commands::test_support {

using engine::task_manager::SharedConfig;
using engine::task_manager::TaskManager;

TaskCommandTest::TaskCommandTest() {
  // The redirection comes first, so that whatever is made below already finds the temporary
  // folder.
  platform::override_exe_dir_for_testing(exe_.path());
  app::AppConfig settings;
  settings.download_dir = downloads_;
  states_.config = std::make_shared<SharedConfig>(settings);
  states_.task_manager = std::make_shared<platform::Guarded<TaskManager>>(std::in_place, states_.config, 2);
  std::filesystem::create_directories(downloads_);
}

// The override outlives the fixture, so without this the next test in the process would look in a
// folder that is no longer its own.
TaskCommandTest::~TaskCommandTest() { platform::override_exe_dir_for_testing({}); }

Answer TaskCommandTest::call(Answer (*body)(const CallArgs&, const States&), std::string_view name,
                             std::string_view args_json) {
  return body(CallArgs(name, std::string(args_json)), states_);
}

records::DownloadTask TaskCommandTest::task(std::string id, records::TaskStatus status) const {
  auto made = records::DownloadTask::create("https://vimeo.com/1", records::Platform::Vimeo, "best",
                                            records::FormatOption::Video);
  made.id = std::move(id);
  made.status = status;
  made.title = "Harbour Walk";
  made.output_path = downloads_;
  // The values below are neither empty nor zero, so a test can tell a field that was cleared from
  // one that was kept.
  made.progress = 40;
  made.speed = "1.0MiB/s";
  made.eta = "00:10";
  made.error_message = "earlier failure";
  return made;
}

void TaskCommandTest::set_tasks(std::vector<records::DownloadTask> tasks) {
  *states_.task_manager->lock()->tasks->lock() = std::move(tasks);
}

std::vector<records::DownloadTask> TaskCommandTest::tasks_in_memory() {
  return *states_.task_manager->lock()->tasks->lock();
}

std::vector<records::DownloadTask> TaskCommandTest::saved_tasks() const {
  auto read = records::json::from_text<std::vector<records::DownloadTask>>(test::read_file(exe_ / "tasks.json"));
  // EXPECT is used because ASSERT cannot return from a function with a result; an unreadable file
  // is reported and reads as an empty list.
  EXPECT_TRUE(read.has_value()) << "tasks.json";
  return read ? *read : std::vector<records::DownloadTask>{};
}

bool TaskCommandTest::has_control(const std::string& id) {
  return states_.task_manager->lock()->controls->lock()->contains(id);
}

// Keeps the order of the tasks, so comparing ids checks their order too.
std::vector<std::string> ids_of(const std::vector<records::DownloadTask>& tasks) {
  std::vector<std::string> ids;
  for (const auto& task : tasks) {
    ids.push_back(task.id);
  }
  return ids;
}


std::string args_failure(std::string_view key, std::string_view command, std::string_view detail) {
  return failure_json(fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail));
}

std::string error_answer(const app::AppError& error, app::ErrorSource source) {
  return app::serialize_error(error, source);
}

}  // namespace vd::commands::test_support
