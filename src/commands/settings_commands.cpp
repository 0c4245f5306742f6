#include "commands/settings_commands.h"

#include "app/proxy_url.h"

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
  if (auto proxy = app::check_proxy_setting(new_config->proxy); !proxy) {
    return refuse_error(proxy.error(), app::ErrorSource::Application);
  }
  auto config = take_state(states.config, "config", args.command());
  if (!config) return std::unexpected(config.error());
  auto task_manager = take_state(states.task_manager, "taskManager", args.command());
  if (!task_manager) return std::unexpected(task_manager.error());

  {
    // The file and the shared record change under one hold, so concurrent saves leave them agreeing and each
    // answer tells what happened to its own record.
    const auto shared = (*config)->lock();
    if (auto saved = app::AppConfig::save(*new_config); !saved) {
      return answer_result(saved, app::ErrorSource::Application);
    }
    *shared = *new_config;
  }
  {
    // The task manager reads the same shared record, so only its semaphore needs replacing; it is sized from the
    // record as it stands now, which a later save may already have replaced.
    const auto manager = (*task_manager)->lock();
    const auto permits = engine::task_manager::download_permits((*config)->lock()->max_concurrent);
    manager->semaphore = platform::FifoSemaphore(permits);
  }
  return answer_null();
}

}  // namespace vd::commands
