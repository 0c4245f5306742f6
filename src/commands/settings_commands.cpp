#include "commands/settings_commands.h"

namespace vd::commands {

Answer get_settings(const CallArgs& args, const States& states) {
  auto config = take_state(states.config, "config", args.command());
  if (!config) return std::unexpected(config.error());
  const app::AppConfig copy = *(*config)->lock();
  return answer_value(copy);
}

Answer save_settings(const CallArgs& args, const States& states) {
  auto new_config = args.required<app::AppConfig>("newConfig");
  if (!new_config) return std::unexpected(new_config.error());
  auto config = take_state(states.config, "config", args.command());
  if (!config) return std::unexpected(config.error());
  auto task_manager = take_state(states.task_manager, "taskManager", args.command());
  if (!task_manager) return std::unexpected(task_manager.error());

  if (auto saved = app::AppConfig::save(*new_config); !saved) {
    return answer_result(saved);
  }
  *(*config)->lock() = *new_config;
  {
    // The task manager reads the same shared record, so only its semaphore needs replacing.
    const auto manager = (*task_manager)->lock();
    manager->semaphore = platform::FifoSemaphore(engine::task_manager::download_permits(new_config->max_concurrent));
  }
  return answer_null();
}

}  // namespace vd::commands
