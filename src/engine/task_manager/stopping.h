#pragma once

#include "app/error.h"
#include "engine/task_manager/task_control.h"

namespace vd::engine::task_manager {

using app::cancelled_error;

// True for the error of a cancelled download (any error whose text holds "cancelled").
[[nodiscard]] bool is_cancellation(const app::AppError& error);

// Kills the control's child (its process group, then a wait for its exit) if the slot holds one. The pid slot
// must already be empty, so the id can never name a reaped process.
void kill_attached_child(const TaskControl& control);

// Takes the id out of the pid slot and drops it from the owned-process registry.
void clear_pid_slot(const TaskControl& control);

// Empties the pid slot (and drops the id from the owned-process registry), then the child slot.
void clear_task_process(const TaskControl& control);

}  // namespace vd::engine::task_manager
