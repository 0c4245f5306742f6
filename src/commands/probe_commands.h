#pragma once

#include "commands/command.h"

namespace vd::commands {

// cancel_probe: kills the running probe's yt-dlp processes and makes every probe under way count as cancelled.
Answer cancel_probe(const CallArgs& args, const States& states);

}  // namespace vd::commands
