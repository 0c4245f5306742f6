#pragma once

#include "commands/command.h"

namespace vd::commands {

// get_tasks: the task list, under the task manager's lock.
Answer get_tasks(const CallArgs& args, const States& states);

}  // namespace vd::commands
