#pragma once

#include "commands/command.h"

namespace vd::commands {

// transcode_file: converts the task's finished media file beside itself as `opts` say; answers null.
Answer transcode_file(const CallArgs& args, const States& states);

}  // namespace vd::commands
