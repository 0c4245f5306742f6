#include "engine/task_manager/task_control.h"

#include <atomic>

#include "engine/probe/probe_session.h"

namespace vd::engine::task_manager {

namespace {
std::atomic<std::uint64_t> next_generation{1};
}  // namespace

TaskControl TaskControl::create() {
  return TaskControl{
      .cancelled = platform::CancelToken(),
      .child = std::make_shared<platform::Guarded<std::optional<platform::Child>>>(),
      .pid = std::make_shared<platform::Guarded<std::optional<platform::ProcessId>>>(),
      .generation = next_generation.fetch_add(1),
  };
}

void TaskControl::attach_process(platform::Child child_process) const {
  const auto process_id = child_process.pid();
  {
    // One hold for both, so a stop that empties the slot also takes the id out of the registry: a stale entry there
    // would be killed by number at exit, after the reap.
    const auto slot = pid->lock();
    *slot = process_id;
    probe::ProbeSession::instance().register_owned_pid(process_id);
  }
  *child->lock() = std::move(child_process);
}

}  // namespace vd::engine::task_manager
