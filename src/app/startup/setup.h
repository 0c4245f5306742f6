#pragma once

#include "platform/runtime.h"
#include "platform/shell/shell.h"

namespace vd::app {

// The setup hook, on the main thread once window `main` exists: makes sure yt-dlp is present, blocking the
// main thread until the job on the runtime has ended (so no command or window event is handled before).
void setup(platform::shell::Shell& shell, platform::Runtime& runtime);

}  // namespace vd::app
