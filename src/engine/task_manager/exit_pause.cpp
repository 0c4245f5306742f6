/*
 * Marks the running tasks paused before stopping their processes and saving.
 */
#include "engine/task_manager/exit_pause.h"

namespace vd::engine::task_manager {

void pause_all_for_exit(TaskManager& manager) {
  pause_interrupted(*manager.tasks->lock());
  stop_all_task_processes(manager);
  (void)manager.save_tasks();
}

void stop_all_task_processes(TaskManager& manager) {
  // The ids are copied first because stop_task_process locks the control map itself.
  const std::vector<std::string> ids = running_task_ids(*manager.controls->lock());
  for (const auto& id : ids) {
    manager.stop_task_process(id);
  }
  manager.controls->lock()->clear();
}

}  // namespace vd::engine::task_manager
