#pragma once

#include <string_view>

#include "platform/shell/shell.h"

namespace vd::app {

// Every event of the event loop; only the exit event is acted on: the exit steps, each waited for.
void handle_run_event(platform::shell::Shell& shell, platform::shell::RunEvent event);

}  // namespace vd::app
