#include "commands/task_commands.h"

namespace vd::commands {

Answer get_tasks(const CallArgs& args, const States& states) {
  auto task_manager = take_state(states.task_manager, "taskManager", args.command());
  if (!task_manager) return std::unexpected(task_manager.error());
  const auto tasks = (*task_manager)->lock()->list_tasks();
  return answer_value(tasks);
}

}  // namespace vd::commands
