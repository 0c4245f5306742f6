#include "engine/task_manager/task_actions.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

#include "engine/downloader/task_files.h"

namespace vd::engine::task_manager {

namespace {

using records::DownloadTask;
using records::TaskStatus;

std::vector<DownloadTask> unfinished_tasks(const std::vector<DownloadTask>& tasks) {
  std::vector<DownloadTask> unfinished;
  std::ranges::copy_if(tasks, std::back_inserter(unfinished),
                       [](const auto& task) { return !records::is_finished(task.status); });
  return unfinished;
}

}  // namespace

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
  if (!records::is_finished(copy->status)) {
    manager.stop_task_process(id);
    manager.controls->lock()->erase(id);
    // Tasks that stay may share the folder; their own files are spared. The list is copied first: the clean-up
    // walks the folder, which no one should wait for.
    const auto unfinished = unfinished_tasks(*manager.tasks->lock());
    downloader::cleanup_partial_files(*copy, unfinished);
  }
  std::erase_if(*manager.tasks->lock(), [&](const auto& task) { return task.id == id; });
  manager.controls->lock()->erase(id);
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
