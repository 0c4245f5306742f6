/*
 * Winds down the probe, the tasks and the remaining owned processes, in that order.
 */
#include "startup/shutdown.h"

#include "engine/probe/probe_session.h"
#include "engine/task_manager/exit_pause.h"

namespace vd::startup {

void kill_owned_processes_on_exit(const SharedTaskManager& task_manager) {
  auto& probes = engine::probe::ProbeSession::instance();
  probes.cancel_previous_probe();
  if (task_manager) {
    // The lock ends with this block, before the last kill.
    const auto manager = task_manager->lock();
    engine::task_manager::pause_all_for_exit(*manager);
  }
  probes.kill_all_owned_processes();
}

}  // namespace vd::startup
