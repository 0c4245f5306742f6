#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/config.h"
#include "app/error.h"
#include "engine/event_sink.h"
#include "engine/media/media_probe.h"
#include "engine/task_manager/task_control.h"
#include "platform/fifo_semaphore.h"
#include "platform/guarded.h"
#include "records/download_options.h"
#include "records/download_task.h"

namespace vd::engine::task_manager {

using TaskList = platform::Guarded<std::vector<records::DownloadTask>>;
using SharedConfig = platform::Guarded<app::AppConfig>;
using ControlMap = platform::Guarded<std::unordered_map<std::string, TaskControl>>;
// Finished files that ffprobe could not size, with their modification time then.
using UnsizableFiles = platform::Guarded<std::map<std::filesystem::path, std::filesystem::file_time_type>>;

// What listing the tasks needs, taken from the task manager under its lock, so that the listing and its ffprobe
// runs then go on without that lock.
struct TaskListing {
  std::shared_ptr<TaskList> tasks;
  std::shared_ptr<UnsizableFiles> unsizable;

  // A copy of the list, after filling in the media size of up to 8 completed video tasks that lack one (newest
  // first); a file that ffprobe cannot size is not probed again until it changes.
  [[nodiscard]] std::vector<records::DownloadTask> list() const;
  // The compact JSON of list(), written from the list itself under its lock by several writers at once: the lock
  // is held about as long as a copy would take, and a long list is neither copied nor freed again.
  [[nodiscard]] records::json::Outcome<std::string> list_json() const;
};

// The task list and tasks.json, the shared settings, the download semaphore and the controls of started
// downloads. One per process, held by the shell behind its own lock; a started download receives handles on the
// inner parts and never takes that outer lock. Lock order: config, then tasks; tasks and controls are never held
// together.
class TaskManager {
 public:
  // Loads tasks.json beside the executable: a missing or unreadable file gives an empty list (an unreadable one is
  // first moved aside to tasks.json.bad); interrupted downloads come back paused. A task saved before download
  // folders were recorded that has a file stem and lies in the download folder gets its folder recorded.
  TaskManager(std::shared_ptr<SharedConfig> config, std::uint64_t max_concurrent);

  std::shared_ptr<TaskList> tasks;
  std::shared_ptr<SharedConfig> config;
  // Replaced as a whole when the settings are saved; started downloads keep the one they took a permit from.
  platform::FifoSemaphore semaphore;
  std::shared_ptr<ControlMap> controls;
  std::shared_ptr<UnsizableFiles> unsizable;

  [[nodiscard]] app::Status save_tasks() const;

  // Creates, lists and saves a pending task; the caller validated the URL and starts the task.
  [[nodiscard]] app::Result<records::DownloadTask> add_task(const std::string& url,
                                                            const records::DownloadOptions& options);
  // Makes a pending task for each URL as add_task does, appends them all and saves once. A URL whose task cannot
  // be made (its folder) is handed to `on_skipped` and left out; a failed save is returned, the tasks staying in
  // the list in memory.
  [[nodiscard]] app::Result<std::vector<records::DownloadTask>> add_tasks(
      const std::vector<std::string>& urls, const records::DownloadOptions& options,
      const std::function<void(const app::AppError&)>& on_skipped);
  [[nodiscard]] TaskListing listing() const;
  // listing().list(), for callers that hold the task manager's lock anyway.
  [[nodiscard]] std::vector<records::DownloadTask> list_tasks() const;
  [[nodiscard]] app::Result<records::DownloadTask> get_task(const std::string& id) const;
  // Appends, in their order, the tasks whose ids are neither listed nor taken by an earlier one of them; answers
  // how many. Linear in both lists, so the list lock is held briefly even for long ones. Neither this nor
  // swap_tasks saves: the caller saves once it has let go of the task manager. Tasks from elsewhere go through
  // imported_tasks first.
  [[nodiscard]] std::size_t append_new_tasks(std::vector<records::DownloadTask> incoming);
  // Makes `incoming` the whole list; answers the list it replaced, for the caller to free outside the locks.
  [[nodiscard]] std::vector<records::DownloadTask> swap_tasks(std::vector<records::DownloadTask> incoming);

  // Stops the task's download, drops its control, marks it cancelled (a completed task stays completed), deletes
  // its partial files and saves.
  [[nodiscard]] app::Status cancel_task(const std::string& id);
  // Sets the cancel flag and kills the download's processes; the control stays in the map.
  void stop_task_process(const std::string& id) const;

  // Marks the task downloading, saves, gives it a fresh control and queues its runner for a permit of the current
  // semaphore; the runner's thread starts only when the permit is granted. Refuses a task that is already
  // downloading.
  [[nodiscard]] app::Status start_task(const std::string& id, std::shared_ptr<EventSink> events);
  // As start_task for many tasks with one save: the listed tasks that are not downloading are marked so, the list
  // is saved once, then each is queued. A failed save starts none of them and is returned.
  [[nodiscard]] app::Status start_tasks(const std::vector<std::string>& ids, std::shared_ptr<EventSink> events);

 private:
  app::Status queue_runner(const std::string& id, const records::DownloadTask& copy,
                           std::shared_ptr<EventSink> events);
};

// Stores the text of the list at the path of tasks.json.
using TaskFileWriter = std::function<app::Status(const std::filesystem::path&, std::string_view)>;

// Writes the whole list to tasks.json through `write` (the atomic JSON save when empty). Writers take turns, each
// writing the list as it is when its turn comes; the list lock is held only while the list is copied.
[[nodiscard]] app::Status save_task_list(TaskList& tasks, const TaskFileWriter& write = {});

// Stores what ffprobe found of a task's finished file: its width and height, and its duration and size when known.
void store_probed_media(records::DownloadTask& task, const media::MediaProbe& probe);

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

// Tasks from elsewhere (a sync bundle) made fit for the list: interrupted ones paused, none with a record of folders
// it was downloaded into (that is this installation's own), and of tasks sharing an id only the first kept, so no
// two listed tasks ever share one. Linear time; takes no lock.
[[nodiscard]] std::vector<records::DownloadTask> imported_tasks(std::vector<records::DownloadTask> tasks);

}  // namespace vd::engine::task_manager
