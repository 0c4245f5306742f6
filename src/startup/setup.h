#pragma once

#include "platform/runtime.h"
#include "shell/shell.h"

namespace vd::startup {

// The setup hook, on the main thread once window `main` exists: makes sure yt-dlp is present, blocking the
// main thread until the job on the runtime has ended (so no command or window event is handled before).
void setup(shell::Shell& shell, platform::Runtime& runtime);

}  // namespace vd::startup
