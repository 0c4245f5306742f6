#pragma once

#include <string_view>

#include "commands/command.h"
#include "platform/runtime.h"
#include "shell/shell.h"

namespace vd::startup {

// What the close and exit handlers work on; start-up owns both for the whole run.
struct Lifecycle {
  platform::Runtime& runtime;
  const commands::States& states;
};

// Every event of every window; only a close request of window `main` is acted on: the shutdown routine runs to
// its end (the main thread waits), the process's exit begins (every task's waits and children end, nothing new
// starts), captured.json is written, a runtime task is left to close the Browser Probe, then the window closes.
// Nothing can keep it open.
void handle_window_event(const Lifecycle& app, std::string_view label, shell::WindowEvent event);

// Every event of the event loop; only the exit event is acted on: the shutdown routine again, the exit begun
// (when no close request began it), the blocking kill of the yt-dlp processes still owned, captured.json
// written, the Browser Probe closed, then the temporary files, each waited for.
void handle_run_event(const Lifecycle& app, shell::RunEvent event);

}  // namespace vd::startup
