#pragma once

#include <string>

#include "app/error.h"
#include <memory>

#include "engine/event_sink.h"
#include "engine/task_manager/task_manager.h"

namespace vd::engine::task_manager {

// The operations behind the task commands, each run with the caller holding the task manager's own lock.

// A probing or downloading task becomes paused (speed and ETA emptied) and its processes are stopped; its control
// stays, so its runner saves the paused task when it ends. Any other status: Other "Task is not downloading".
[[nodiscard]] app::Status pause_task(TaskManager& manager, const std::string& id);

// Removes the task. An unfinished one is stopped first, its control dropped and its partial files deleted; the
// files of a finished one stay.
[[nodiscard]] app::Status delete_task(TaskManager& manager, const std::string& id);

// Starts a paused task again with a fresh runner. Any other status: Other "Task is not paused".
[[nodiscard]] app::Status resume_task(TaskManager& manager, const std::string& id, std::shared_ptr<EventSink> events);

// Puts a failed or cancelled task back to the start (status pending, one more retry, progress, speed, ETA and sizes
// cleared, no error), saves and starts it. Any other status: Other "Only failed or cancelled tasks can be retried".
[[nodiscard]] app::Status retry_task(TaskManager& manager, const std::string& id, std::shared_ptr<EventSink> events);

}  // namespace vd::engine::task_manager
