#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/config.h"
#include "app/error.h"
#include "engine/event_sink.h"
#include "engine/task_manager/task_control.h"
#include "platform/fifo_semaphore.h"
#include "platform/guarded.h"
#include "records/download_options.h"
#include "records/download_task.h"

namespace vd::engine::task_manager {

using TaskList = platform::Guarded<std::vector<records::DownloadTask>>;
using SharedConfig = platform::Guarded<app::AppConfig>;
using ControlMap = platform::Guarded<std::unordered_map<std::string, TaskControl>>;

// The task list and tasks.json, the shared settings, the download semaphore and the controls of started
// downloads. One per process, held by the shell behind its own lock; a started download receives handles on the
// inner parts and never takes that outer lock. Lock order: config, then tasks; tasks and controls are never held
// together.
class TaskManager {
 public:
  // Loads tasks.json beside the executable: a missing or unreadable file gives an empty list (an unreadable one is
  // first moved aside to tasks.json.bad); interrupted downloads come back paused.
  TaskManager(std::shared_ptr<SharedConfig> config, std::uint64_t max_concurrent);

  std::shared_ptr<TaskList> tasks;
  std::shared_ptr<SharedConfig> config;
  // Replaced as a whole when the settings are saved; started downloads keep the one they took a permit from.
  platform::FifoSemaphore semaphore;
  std::shared_ptr<ControlMap> controls;

  [[nodiscard]] app::Status save_tasks() const;

  // Creates, lists and saves a pending task; the caller validated the URL and starts the task.
  [[nodiscard]] app::Result<records::DownloadTask> add_task(const std::string& url,
                                                            const records::DownloadOptions& options);
  // A copy of the list, after filling in the media size of up to 8 completed video tasks that lack one.
  [[nodiscard]] std::vector<records::DownloadTask> list_tasks() const;
  [[nodiscard]] app::Result<records::DownloadTask> get_task(const std::string& id) const;
  // Appends the tasks whose ids are new; returns how many. Imported running tasks come in paused.
  [[nodiscard]] app::Result<std::size_t> merge_tasks(std::vector<records::DownloadTask> incoming);
  [[nodiscard]] app::Status replace_tasks(std::vector<records::DownloadTask> incoming);

  // Stops the task's download, drops its control, marks it cancelled (a completed task stays completed), deletes
  // its partial files and saves.
  [[nodiscard]] app::Status cancel_task(const std::string& id);
  // Sets the cancel flag and kills the download's processes; the control stays in the map.
  void stop_task_process(const std::string& id) const;

  // Marks the task downloading, saves, gives it a fresh control and starts its runner, which waits for a permit
  // of the current semaphore. Refuses a task that is already downloading.
  [[nodiscard]] app::Status start_task(const std::string& id, std::shared_ptr<EventSink> events);
};

// Writes the whole list to tasks.json; the list lock is held for the whole write.
[[nodiscard]] app::Status save_task_list(TaskList& tasks);

// The first task with `id` in list order, or null.
[[nodiscard]] records::DownloadTask* find_task(std::vector<records::DownloadTask>& tasks, std::string_view id);

// tasks.json in the executable's folder.
[[nodiscard]] std::filesystem::path tasks_file_path();

// A semaphore size of max(max_concurrent, 1).
[[nodiscard]] std::size_t download_permits(std::uint64_t max_concurrent);

// The ids of every started download, in the map's own order; the caller holds the map's lock.
[[nodiscard]] std::vector<std::string> running_task_ids(const std::unordered_map<std::string, TaskControl>& controls);

// Interrupted downloads (probing, downloading) become paused with empty speed and ETA.
void pause_interrupted(std::vector<records::DownloadTask>& tasks);

}  // namespace vd::engine::task_manager
