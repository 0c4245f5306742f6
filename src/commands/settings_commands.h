#pragma once

#include "commands/command.h"

namespace vd::commands {

// get_settings: a copy of the settings, taken under the settings lock.
Answer get_settings(const CallArgs& args, const States& states);

// save_settings: refuses a proxy it cannot read (the text names the accepted forms, never the password); then
// writes config.json and replaces the shared record in one hold of the settings lock (a failed
// write changes nothing), then gives the task manager a semaphore of max(max_concurrent, 1) permits. Downloads
// already started keep theirs.
Answer save_settings(const CallArgs& args, const States& states);

}  // namespace vd::commands
