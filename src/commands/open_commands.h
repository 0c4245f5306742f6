#pragma once

#include "commands/command.h"

namespace vd::commands {

// open_task_folder {id}: the task's file selected in the file manager (its recorded file, else the newest media
// file of its folder), else its folder opened.
Answer open_task_folder(const CallArgs& args, const States& states);

// reveal_task_file {id}: the task's file, or its folder when it has none, selected in its folder.
Answer reveal_task_file(const CallArgs& args, const States& states);

// open_task_file {id}: the task's file opened in the application of its type.
Answer open_task_file(const CallArgs& args, const States& states);

}  // namespace vd::commands
