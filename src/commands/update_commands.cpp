#include "commands/update_commands.h"

#include "update/update_check.h"

namespace vd::commands {

Answer check_app_update_cmd(const CallArgs& /*args*/, const States& /*states*/) {
  const auto info = update::check_app_update();
  if (!info) return refuse(info.error());
  return answer_value(*info);
}

}  // namespace vd::commands
