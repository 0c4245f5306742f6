// Clears a long unfinished playlist through the clear_completed_tasks command, as the page does, and reports how
// long the command took and the longest time another caller waited for the task manager's lock meanwhile.
//
//   clear_tasks_bench [TASKS] [FILES]        (defaults 10000 and 3000; goal: no other command waits a second)
//
// It works in a temporary portable folder of its own: TASKS paused tasks "Episode 1" ... in one download folder
// that holds FILES files, two thirds of them partial files of those tasks and the rest finished media.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "commands/task_commands.h"
#include "engine/task_manager/task_manager.h"
#include "longest_lock_wait.h"
#include "platform/folders.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<vd::records::DownloadTask> paused_tasks(std::size_t count, const fs::path& folder) {
  std::vector<vd::records::DownloadTask> tasks;
  tasks.reserve(count);
  for (std::size_t number = 1; number <= count; ++number) {
    auto task = vd::records::DownloadTask::create("https://127.0.0.1:9/v/" + std::to_string(number),
                                                  vd::records::Platform::Other, "best",
                                                  vd::records::FormatOption::Video);
    task.title = "Episode " + std::to_string(number);
    task.status = vd::records::TaskStatus::Paused;
    task.output_path = folder;
    tasks.push_back(std::move(task));
  }
  return tasks;
}

void write_files(const fs::path& folder, std::size_t count) {
  fs::create_directories(folder);
  for (std::size_t index = 0; index < count; ++index) {
    const auto number = std::to_string(index + 1);
    std::ofstream(folder / ("Episode " + number + (index % 3 == 2 ? ".mp4" : ".mp4.part"))) << "x";
  }
}

std::size_t entries_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
  const std::size_t files = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 3000;
  std::string pattern = (fs::temp_directory_path() / "vd-clear-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path exe = pattern;
  const fs::path downloads = exe / "downloads";
  vd::platform::override_exe_dir_for_testing(exe);
  write_files(downloads, files);

  using vd::engine::task_manager::SharedConfig;
  using vd::engine::task_manager::TaskManager;
  vd::app::AppConfig settings;
  settings.download_dir = downloads;
  vd::commands::States states;
  states.config = std::make_shared<SharedConfig>(settings);
  states.task_manager = std::make_shared<vd::platform::Guarded<TaskManager>>(std::in_place, states.config, 4);
  *states.task_manager->lock()->tasks->lock() = paused_tasks(count, downloads);

  // Another command waiting for the manager's lock meanwhile measures how long the clear held it.
  vd::bench::LongestLockWait waiter(*states.task_manager, std::chrono::milliseconds(1));
  const auto start = Clock::now();
  const auto answer = vd::commands::clear_completed_tasks(
      vd::commands::CallArgs("clear_completed_tasks", R"({"filter":"downloading"})"), states);
  const double command_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double longest_wait = waiter.stop();

  std::printf("tasks %zu, files %zu: answer %s, %.3f s for the command, longest wait for the manager lock %.3f s, "
              "%zu files left\n",
              count, files, answer ? answer->c_str() : answer.error().c_str(), command_seconds, longest_wait,
              entries_in(downloads));
  std::printf("goal (no command waits a second): %s\n", longest_wait < 1.0 ? "met" : "not met");
  fs::remove_all(exe);
  return answer ? 0 : 1;
}
