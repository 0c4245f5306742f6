#include "commands/settings_commands.h"

namespace vd::commands {

Answer get_settings(const CallArgs& args, const States& states) {
  auto config = take_state(states.config, "config", args.command());
  if (!config) return std::unexpected(config.error());
  const app::AppConfig copy = *(*config)->lock();
  return answer_value(copy);
}

}  // namespace vd::commands
