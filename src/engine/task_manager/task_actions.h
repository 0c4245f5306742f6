#pragma once

#include <string>

#include "app/error.h"
#include "engine/task_manager/task_manager.h"

namespace vd::engine::task_manager {

// The operations behind the task commands, each run with the caller holding the task manager's own lock.

// A probing or downloading task becomes paused (speed and ETA emptied) and its processes are stopped; its control
// stays, so its runner saves the paused task when it ends. Any other status: Other "Task is not downloading".
[[nodiscard]] app::Status pause_task(TaskManager& manager, const std::string& id);

// Removes the task. An unfinished one is stopped first, its control dropped and its partial files deleted; the
// files of a finished one stay.
[[nodiscard]] app::Status delete_task(TaskManager& manager, const std::string& id);

}  // namespace vd::engine::task_manager
