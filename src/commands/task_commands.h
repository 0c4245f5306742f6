#pragma once

#include "commands/command.h"

namespace vd::commands {

// get_tasks: the task list, under the task manager's lock.
Answer get_tasks(const CallArgs& args, const States& states);

// pause_task {id}: a probing or downloading task paused, its process stopped, its partial files kept.
Answer pause_task(const CallArgs& args, const States& states);

// resume_task {id}: a paused task started again.
Answer resume_task(const CallArgs& args, const States& states);

// stop_task {id} and cancel_task {id}: the task's download stopped, its partial files deleted, the task cancelled
// (a completed one stays completed).
Answer stop_task(const CallArgs& args, const States& states);
Answer cancel_task(const CallArgs& args, const States& states);

// delete_task {id}: the task removed from the list; an unfinished one is stopped and its partial files deleted.
Answer delete_task(const CallArgs& args, const States& states);

// retry_task {id}: a failed or cancelled task reset and started again.
Answer retry_task(const CallArgs& args, const States& states);

// clear_completed_tasks {filter?}: removes the tasks that the filter selects, then deletes the partial files of the
// unfinished ones without the task manager's lock; answers how many went.
Answer clear_completed_tasks(const CallArgs& args, const States& states);

}  // namespace vd::commands
