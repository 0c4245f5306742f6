#pragma once

#include "commands/command.h"
#include "shell/shell.h"
#include "startup/ytdlp_check.h"

namespace vd::startup {

// The setup hook, on the main thread once window `main` exists: subscribes the browser monitor to the probe
// pages' media-captured event; then, until the yt-dlp check has ended, the shell holds every call and close
// request of the windows, so none is handled before. The window draws and its page loads meanwhile.
void setup(shell::Shell& shell, YtdlpCheck& ytdlp_check, const commands::States& states);

// The application-wide media-captured listener: each payload goes to the browser monitor's capture flow for the
// whole run. Main thread.
void listen_for_captures(shell::Shell& shell, const commands::States& states);

}  // namespace vd::startup
