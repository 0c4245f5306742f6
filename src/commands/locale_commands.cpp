/*
 * Answers both locale commands straight from the application's locale functions, with no argument
 * or state that could refuse the call.
 */
#include "commands/locale_commands.h"

#include "app/locale.h"

namespace vd::commands {

Answer get_preferred_locale(const CallArgs& /*args*/, const States& /*states*/) {
  return answer_value(app::get_preferred_locale());
}

Answer take_pending_ui_locale(const CallArgs& /*args*/, const States& /*states*/) {
  return answer_value(app::take_pending_ui_locale());
}

}  // namespace vd::commands
