/*
 * Finds the command a call names and runs it, either at once on the calling thread or in a runtime
 * task.
 */
#include "startup/dispatcher.h"

#include <utility>

namespace vd::startup {

namespace {

// get_tasks has 9 bytes and take_pending_ui_locale 22; a command outside these bounds is never
// found, even if the table holds it.
constexpr std::size_t kShortestName = 9;
constexpr std::size_t kLongestName = 22;

}  // namespace

const commands::Command* match_command(std::span<const commands::Command> table, std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) {
    return nullptr;
  }
  for (const auto& command : table) {
    if (command.name.size() == name.size() && command.name == name) {
      return &command;
    }
  }
  return nullptr;
}

Dispatcher::Dispatcher(platform::Runtime& runtime, commands::States states, std::span<const commands::Command> table)
    : runtime_(runtime), states_(std::move(states)), table_(table) {}

bool Dispatcher::dispatch_command(platform::InvokeCall& call) {
  const commands::Command* command = match_command(table_, call.command);
  if (command == nullptr) {
    return false;
  }
  if (command->runs == commands::Runs::AtOnce) {
    commands::run_command(*command, call, states_);
    return true;
  }
  // A runtime that is shutting down drops the task, and with it the call, which the bridge then rejects.
  runtime_.spawn([command, call = std::move(call), states = states_]() mutable {
    // The task owns the call and its copy of the states, but `command` points into the table,
    // which must stay in place until the task ends.
    commands::run_command(*command, call, states);
  });
  return true;
}

}  // namespace vd::startup
