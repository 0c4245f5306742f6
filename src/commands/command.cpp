/*
 * Runs a command body and hands its one answer to the call's responder: a value resolves it, an
 * error rejects it. A thrown std::exception is logged and becomes a rejection too, so the page
 * still gets its answer.
 */
#include "commands/command.h"

#include <exception>

#include "app/logging.h"

namespace vd::commands {

namespace {

Answer run_body(const Command& command, const platform::InvokeCall& call, const States& states) {
  try {
    return command.body(CallArgs(call.command, call.args_json), states);
  } catch (const std::exception& error) {
    log::error(log::targets::kCommands, "Command {} failed unexpectedly: {}", call.command, error.what());
    return refuse(error.what());
  }
}

}  // namespace

void run_command(const Command& command, platform::InvokeCall& call, const States& states) {
  auto answer = run_body(command, call, states);
  if (answer) {
    call.responder.resolve(std::move(*answer));
  } else {
    call.responder.reject(std::move(answer).error());
  }
}

}  // namespace vd::commands
