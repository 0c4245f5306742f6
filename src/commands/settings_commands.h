#pragma once

#include "commands/command.h"

namespace vd::commands {

// get_settings: a copy of the settings, taken under the settings lock.
Answer get_settings(const CallArgs& args, const States& states);

// save_settings: writes config.json first (a failed write changes nothing), then replaces the shared record and
// gives the task manager a semaphore of max(max_concurrent, 1) permits. Downloads already started keep theirs.
Answer save_settings(const CallArgs& args, const States& states);

}  // namespace vd::commands
