#include "engine/task_manager/clear_tasks.h"

#include <algorithm>
#include <iterator>

#include "engine/downloader/task_files.h"

namespace vd::engine::task_manager {

using records::DownloadTask;
using records::TaskStatus;

bool clear_filter_selects(std::string_view filter, TaskStatus status) {
  if (filter == "completed") {
    return status == TaskStatus::Completed;
  }
  if (filter == "failed") {
    return status == TaskStatus::Failed || status == TaskStatus::Cancelled;
  }
  if (filter == "downloading") {
    return !records::is_finished(status);
  }
  return records::is_finished(status);
}

std::vector<DownloadTask> tasks_matching_filter(const std::vector<DownloadTask>& tasks, std::string_view filter) {
  std::vector<DownloadTask> selected;
  std::ranges::copy_if(tasks, std::back_inserter(selected),
                       [&](const auto& task) { return clear_filter_selects(filter, task.status); });
  return selected;
}

std::size_t retain_tasks_outside_filter(std::vector<DownloadTask>& tasks, std::string_view filter) {
  return std::erase_if(tasks, [&](const auto& task) { return clear_filter_selects(filter, task.status); });
}

app::Result<std::size_t> clear_tasks(TaskManager& manager, std::string_view filter) {
  const auto selected = tasks_matching_filter(*manager.tasks->lock(), filter);
  for (const auto& task : selected) {
    if (records::is_finished(task.status)) {
      continue;
    }
    manager.stop_task_process(task.id);
    manager.controls->lock()->erase(task.id);
    downloader::cleanup_partial_files(task);
  }
  const std::size_t removed = retain_tasks_outside_filter(*manager.tasks->lock(), filter);
  for (const auto& task : selected) {
    manager.controls->lock()->erase(task.id);
  }
  if (auto saved = manager.save_tasks(); !saved) {
    return app::fail(std::move(saved).error());
  }
  return removed;
}

}  // namespace vd::engine::task_manager
