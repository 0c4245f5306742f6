/*
 * Takes the tasks that a named filter selects off the list and hands back the clean-up of their
 * partial files. The selection is made twice: once to stop the unfinished tasks, and again at the
 * removal, because a status may change in between.
 */
#include "engine/task_manager/clear_tasks.h"

#include <algorithm>
#include <iterator>
#include <string>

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
  // An unknown name ends up here too, so "Downloading" with a capital selects no unfinished task.
  return records::is_finished(status);
}

ClearedTasks clear_tasks(TaskManager& manager, std::string_view filter) {
  auto download_dir = manager.config->lock()->download_dir;
  std::vector<std::string> selected;
  std::vector<std::string> unfinished;
  for (const auto& task : *manager.tasks->lock()) {
    if (clear_filter_selects(filter, task.status)) {
      selected.push_back(task.id);
      if (!records::is_finished(task.status)) {
        unfinished.push_back(task.id);
      }
    }
  }
  for (const auto& id : unfinished) {
    manager.stop_task_process(id);
    manager.controls->lock()->erase(id);
  }
  std::vector<DownloadTask> leaving;
  std::size_t removed = 0;
  {
    const auto list = manager.tasks->lock();
    // Keeps the staying tasks in their order and leaves the others intact behind `gone`, where
    // they can still be counted and moved out before the erase.
    const auto gone = std::stable_partition(list->begin(), list->end(), [&](const DownloadTask& task) {
      return !clear_filter_selects(filter, task.status);
    });
    removed = static_cast<std::size_t>(std::distance(gone, list->end()));
    std::copy_if(std::make_move_iterator(gone), std::make_move_iterator(list->end()), std::back_inserter(leaving),
                 [](const DownloadTask& task) { return !records::is_finished(task.status); });
    list->erase(gone, list->end());
  }
  ClearedTasks cleared{.removed = removed,
                       .leftovers = downloader::PartialFileCleanup(leaving, std::move(download_dir))};
  // Must follow the erase: the list now holds only tasks that stay, so a leaving task does not
  // spare its own files.
  cleared.leftovers.spare(*manager.tasks->lock());
  for (const auto& id : selected) {
    manager.controls->lock()->erase(id);
  }
  // A failed save does not put the tasks back. Only the count is replaced by the error, and the
  // leftovers are still returned.
  if (auto saved = manager.save_tasks(); !saved) {
    cleared.removed = app::fail(std::move(saved).error());
  }
  return cleared;
}

}  // namespace vd::engine::task_manager
