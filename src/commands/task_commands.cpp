#include "commands/task_commands.h"

#include "engine/task_manager/clear_tasks.h"
#include "engine/task_manager/task_actions.h"

namespace vd::commands {

namespace {

using engine::task_manager::TaskManager;

// Reads the id, then runs `action` on the task manager under its lock, which is held until the action ends.
template <class Action>
Answer on_task(const CallArgs& args, const States& states, Action action) {
  auto id = args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto task_manager = take_state(states.task_manager, "taskManager", args.command());
  if (!task_manager) return std::unexpected(task_manager.error());
  app::Status result = [&] {
    const auto manager = (*task_manager)->lock();
    return action(*manager, *id);
  }();
  return answer_result(result, app::ErrorSource::Application);
}

// As on_task, for actions that start a runner, which is handed the `app` state for its events.
template <class Action>
Answer on_task_with_events(const CallArgs& args, const States& states, Action action) {
  auto id = args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto task_manager = take_state(states.task_manager, "taskManager", args.command());
  if (!task_manager) return std::unexpected(task_manager.error());
  auto events = take_state(states.app, "app", args.command());
  if (!events) return std::unexpected(events.error());
  app::Status result = [&] {
    const auto manager = (*task_manager)->lock();
    return action(*manager, *id, *events);
  }();
  return answer_result(result, app::ErrorSource::Application);
}

}  // namespace

Answer get_tasks(const CallArgs& args, const States& states) {
  auto task_manager = take_state(states.task_manager, "taskManager", args.command());
  if (!task_manager) return std::unexpected(task_manager.error());
  // Only the handles are taken under the manager's lock; ffprobe runs without it.
  const auto listing = (*task_manager)->lock()->listing();
  auto text = listing.list_json();
  if (!text) return refuse(text.error().text());
  return std::move(*text);
}

Answer pause_task(const CallArgs& args, const States& states) {
  return on_task(args, states, engine::task_manager::pause_task);
}

Answer resume_task(const CallArgs& args, const States& states) {
  return on_task_with_events(args, states, engine::task_manager::resume_task);
}

Answer retry_task(const CallArgs& args, const States& states) {
  return on_task_with_events(args, states, engine::task_manager::retry_task);
}

Answer stop_task(const CallArgs& args, const States& states) {
  return on_task(args, states, [](TaskManager& manager, const std::string& id) { return manager.cancel_task(id); });
}

Answer cancel_task(const CallArgs& args, const States& states) { return stop_task(args, states); }

Answer delete_task(const CallArgs& args, const States& states) {
  return on_task(args, states, engine::task_manager::delete_task);
}

Answer clear_completed_tasks(const CallArgs& args, const States& states) {
  auto filter = args.optional<std::string>("filter");
  if (!filter) return std::unexpected(filter.error());
  auto task_manager = take_state(states.task_manager, "taskManager", args.command());
  if (!task_manager) return std::unexpected(task_manager.error());
  auto cleared = [&] {
    const auto manager = (*task_manager)->lock();
    return engine::task_manager::clear_tasks(*manager, filter->value_or("all"));
  }();
  // The tasks have left the list; their files go with no lock held, so a long clear keeps no command waiting.
  cleared.leftovers.run();
  return answer_result(cleared.removed, app::ErrorSource::Application);
}

}  // namespace vd::commands
