#pragma once

namespace vd::startup {

// The whole life of the application: start-up, the event loop, the exit steps. Returns the process exit code.
// `--automation` lets WebDriver drive the windows (tests only).
int run(int argc, char** argv);

}  // namespace vd::startup
