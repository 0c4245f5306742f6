#pragma once

#include "engine/task_manager/task_manager.h"

namespace vd::engine::task_manager {

// At close and at exit, with the caller holding the task manager's own lock: every probing or downloading task
// becomes paused (speed and ETA emptied, all else kept), the processes of every started download are stopped,
// all controls are forgotten and tasks.json is saved once; a failed save is dropped.
void pause_all_for_exit(TaskManager& manager);

// Stops each started download in turn (the cancel flag, then its processes), then empties the control map. The
// list and the map are never locked together.
void stop_all_task_processes(TaskManager& manager);

}  // namespace vd::engine::task_manager
