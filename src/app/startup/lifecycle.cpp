#include "app/startup/lifecycle.h"

#include "app/startup/temp_cleanup.h"

namespace vd::app {

void handle_run_event(platform::shell::Shell& /*shell*/, platform::shell::RunEvent event) {
  if (event != platform::shell::RunEvent::Exit) {
    return;
  }
  cleanup_temp_files();
}

}  // namespace vd::app
