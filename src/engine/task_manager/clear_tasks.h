#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "engine/downloader/task_files.h"
#include "engine/task_manager/task_manager.h"

namespace vd::engine::task_manager {

// Whether the clear filter selects `status`: "completed" the completed tasks, "failed" failed and cancelled ones,
// "downloading" every unfinished one, anything else (exact, case-sensitive) every finished one.
[[nodiscard]] bool clear_filter_selects(std::string_view filter, records::TaskStatus status);

// What a clear did: how many tasks left the list, or the save that failed after they left; and the clean-up of
// the partial files of the unfinished ones among them, for the caller to run once it has released the task
// manager's lock.
struct ClearedTasks {
  app::Result<std::size_t> removed;
  downloader::PartialFileCleanup leftovers;
};

// With the caller holding the task manager's own lock: stops the selected unfinished tasks, drops the controls of
// every selected task, removes them from the list (judged by their status at that moment) and saves, even when
// nothing went. No file is looked at: the leftovers of the unfinished tasks that went are left to the caller,
// sparing the files of every task that stays. Finished downloads stay on disk.
[[nodiscard]] ClearedTasks clear_tasks(TaskManager& manager, std::string_view filter);

}  // namespace vd::engine::task_manager
