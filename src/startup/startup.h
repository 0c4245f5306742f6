#pragma once

#include "update/update_origin.h"

namespace vd::startup {

// The whole life of the application: start-up, the event loop, the exit steps. Returns the process exit code.
// `--automation` lets WebDriver drive the windows (tests only). Updates come from `update_origin`.
int run(int argc, char** argv, const update::UpdateOrigin& update_origin);

}  // namespace vd::startup
