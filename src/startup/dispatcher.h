#pragma once

#include <span>
#include <string_view>

#include "commands/command.h"
#include "platform/invoke_call.h"
#include "platform/runtime.h"

namespace vd::startup {

// The command of `name` in `table`: names shorter than 9 or longer than 22 bytes match nothing; the rest are
// compared byte for byte with the names of their length.
[[nodiscard]] const commands::Command* match_command(std::span<const commands::Command> table, std::string_view name);

// Hands each call to its command. Holds references to the runtime and the table; both outlive it.
class Dispatcher {
 public:
  Dispatcher(platform::Runtime& runtime, commands::States states, std::span<const commands::Command> table);

  // True when the name is a served command: the call is taken over and answered (at once for the locale commands
  // and the capture reports, by a runtime task for the rest). False leaves the call untouched. Never waits.
  bool dispatch_command(platform::InvokeCall& call);

 private:
  platform::Runtime& runtime_;
  commands::States states_;
  std::span<const commands::Command> table_;
};

}  // namespace vd::startup
