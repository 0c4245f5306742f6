/*
 * Serves three commands that find a task by id and then open or reveal its files. They share one
 * helper for the argument, the state and the lookup, and differ just in the callable they pass to
 * it.
 */
#include "commands/open_commands.h"

#include "commands/task_files.h"

namespace vd::commands {

namespace {

// Reads the id, then, under the task manager's lock (held through the launch), runs `open` on the task's copy.
template <class Open>
Answer with_task(const CallArgs& args, const States& states, Open open) {
  auto id = args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto task_manager = take_state(states.task_manager, "taskManager", args.command());
  if (!task_manager) return std::unexpected(task_manager.error());
  // This guard lives until the function returns, so the task manager stays locked while the answer
  // is built as well.
  const auto manager = (*task_manager)->lock();
  // An id that names no task is refused here, before `open` runs.
  const auto task = manager->get_task(*id);
  if (!task) return refuse_error(task.error(), app::ErrorSource::Application);
  return answer_result(open(*task), app::ErrorSource::Application);
}

}  // namespace

Answer open_task_folder(const CallArgs& args, const States& states) {
  return with_task(args, states, open_folder_of_task);
}

Answer reveal_task_file(const CallArgs& args, const States& states) {
  return with_task(args, states,
                   [](const records::DownloadTask& task) { return reveal_in_file_manager(task_output_location(task)); });
}

Answer open_task_file(const CallArgs& args, const States& states) {
  return with_task(args, states,
                   [](const records::DownloadTask& task) { return open_file_with_default_app(task_output_location(task)); });
}

}  // namespace vd::commands
