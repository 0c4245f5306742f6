#pragma once

#include <memory>

#include "engine/task_manager/task_manager.h"
#include "platform/guarded.h"

namespace vd::startup {

using SharedTaskManager = std::shared_ptr<platform::Guarded<engine::task_manager::TaskManager>>;

// The shutdown routine, run to its end at the main window's close and again at exit: cancels the running probe,
// then, under the task manager's lock (a command holding it is waited for), pauses the running tasks, stops
// their processes, forgets their controls and saves tasks.json once; last it kills every yt-dlp process still
// owned. Without a task manager only the two probe steps run. Never fails; reports nothing.
void kill_owned_processes_on_exit(const SharedTaskManager& task_manager);

}  // namespace vd::startup
