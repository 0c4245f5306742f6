/*
 * Each operation looks the task up under the list lock, checks its status, and lets go of the lock
 * before it calls the manager, because saving and starting lock the same list again. Tasks are
 * found anew by id in each hold, since a pointer into the list is good only while the lock is
 * held.
 */
#include "engine/task_manager/task_actions.h"

#include <optional>
#include <span>
#include <vector>

#include "engine/downloader/task_files.h"

namespace vd::engine::task_manager {

using records::DownloadTask;
using records::TaskStatus;

app::Status pause_task(TaskManager& manager, const std::string& id) {
  {
    const auto list = manager.tasks->lock();
    auto* task = find_task(*list, id);
    if (task == nullptr) {
      return app::fail(app::AppError::task_not_found(id));
    }
    // Tested and set in one hold, so a runner ending at this moment keeps its completed or failed status.
    if (!records::is_running(task->status)) {
      return app::fail(app::AppError::other("Task is not downloading"));
    }
    // Set before the processes are stopped, so a runner that ends because of the stop finds the
    // task paused and leaves that status alone.
    task->status = TaskStatus::Paused;
    task->speed.clear();
    task->eta.clear();
  }
  manager.stop_task_process(id);
  return manager.save_tasks();
}

app::Status delete_task(TaskManager& manager, const std::string& id) {
  std::optional<DownloadTask> copy;
  {
    const auto list = manager.tasks->lock();
    if (const auto* task = find_task(*list, id)) {
      copy = *task;
    }
  }
  if (!copy) {
    return app::fail(app::AppError::task_not_found(id));
  }
  const bool unfinished = !records::is_finished(copy->status);
  if (unfinished) {
    manager.stop_task_process(id);
    // With its entry gone, a runner that ends from here on fails claim_task and writes neither
    // status nor event.
    manager.controls->lock()->erase(id);
  }
  downloader::PartialFileCleanup leftovers(std::span(&*copy, 1), manager.config->lock()->download_dir);
  {
    // The tasks that stay may share the folder, whatever their status; their files are spared. The folder is
    // walked after the list is released.
    const auto list = manager.tasks->lock();
    // Erased before the sparing, or the task's own partial files would count as belonging to a
    // task that stays.
    std::erase_if(*list, [&](const auto& task) { return task.id == id; });
    leftovers.spare(*list);
  }
  // Covers a finished task, for which the first erase was skipped; erasing an absent id does
  // nothing.
  manager.controls->lock()->erase(id);
  if (unfinished) {
    leftovers.run();
  }
  return manager.save_tasks();
}

app::Status resume_task(TaskManager& manager, const std::string& id, std::shared_ptr<EventSink> events) {
  {
    const auto list = manager.tasks->lock();
    const auto* task = find_task(*list, id);
    if (task == nullptr) {
      return app::fail(app::AppError::task_not_found(id));
    }
    if (task->status != TaskStatus::Paused) {
      return app::fail(app::AppError::other("Task is not paused"));
    }
  }
  return manager.start_task(id, std::move(events));
}

app::Status retry_task(TaskManager& manager, const std::string& id, std::shared_ptr<EventSink> events) {
  {
    const auto list = manager.tasks->lock();
    auto* task = find_task(*list, id);
    if (task == nullptr) {
      return app::fail(app::AppError::task_not_found(id));
    }
    if (task->status != TaskStatus::Failed && task->status != TaskStatus::Cancelled) {
      return app::fail(app::AppError::other("Only failed or cancelled tasks can be retried"));
    }
    // Reset before start_task copies the task, so the new runner begins with zero progress and
    // sizes.
    task->status = TaskStatus::Pending;
    ++task->retry_count;
    task->error_message.reset();
    task->progress = 0;
    task->speed.clear();
    task->eta.clear();
    task->file_size = 0;
    task->downloaded_size = 0;
  }
  if (auto saved = manager.save_tasks(); !saved) {
    return saved;
  }
  return manager.start_task(id, std::move(events));
}

}  // namespace vd::engine::task_manager
