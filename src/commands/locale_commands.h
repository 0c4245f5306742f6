#pragma once

#include "commands/command.h"

namespace vd::commands {

// get_preferred_locale: "zh" or "en". take_pending_ui_locale: the installer's pending language once, else null.
// Neither reads arguments nor states.
Answer get_preferred_locale(const CallArgs& args, const States& states);
Answer take_pending_ui_locale(const CallArgs& args, const States& states);

}  // namespace vd::commands
