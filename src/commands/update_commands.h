#pragma once

#include "commands/command.h"

namespace vd::commands {

// check_app_update_cmd: the update information from the maker's version feed; a failure answers the update
// code's own text unchanged.
Answer check_app_update_cmd(const CallArgs& args, const States& states);

// install_app_update: downloads, verifies and starts the package at `downloadUrl`, then ends the application with
// status 0 and answers null; a failure answers the update code's own text and the application keeps running.
Answer install_app_update(const CallArgs& args, const States& states);

}  // namespace vd::commands
