#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "engine/task_manager/task_manager.h"

namespace vd::engine::task_manager {

// Whether the clear filter selects `status`: "completed" the completed tasks, "failed" failed and cancelled ones,
// "downloading" every unfinished one, anything else (exact, case-sensitive) every finished one.
[[nodiscard]] bool clear_filter_selects(std::string_view filter, records::TaskStatus status);

// The selected tasks, copied in list order.
[[nodiscard]] std::vector<records::DownloadTask> tasks_matching_filter(const std::vector<records::DownloadTask>& tasks,
                                                                       std::string_view filter);

// Removes the selected tasks in place, the rest keeping their order; returns how many went.
std::size_t retain_tasks_outside_filter(std::vector<records::DownloadTask>& tasks, std::string_view filter);

// With the caller holding the task manager's own lock: stops the selected unfinished tasks and deletes their
// partial files, drops the controls of every selected task, removes them from the list (judged by their status at
// that moment) and saves, even when nothing went. Finished downloads stay on disk.
[[nodiscard]] app::Result<std::size_t> clear_tasks(TaskManager& manager, std::string_view filter);

}  // namespace vd::engine::task_manager
