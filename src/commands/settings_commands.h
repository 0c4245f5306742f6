#pragma once

#include "commands/command.h"

namespace vd::commands {

// get_settings: a copy of the settings, taken under the settings lock.
Answer get_settings(const CallArgs& args, const States& states);

}  // namespace vd::commands
