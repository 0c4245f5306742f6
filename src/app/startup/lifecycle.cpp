/*
 * Stops the application's owned processes when the main window is asked to close and again at
 * exit, where the temporary files are cleaned up too.
 */
#include "app/startup/lifecycle.h"

#include "app/startup/access_lists.h"
#include "app/startup/shutdown.h"
#include "app/startup/temp_cleanup.h"
#include "engine/probe/probe_session.h"

namespace vd::app {

void handle_window_event(const Lifecycle& app, std::string_view label, platform::shell::WindowEvent event) {
  if (event != platform::shell::WindowEvent::CloseRequested || label != kMainWindow) {
    return;
  }
  app.runtime.block_on([&] { kill_owned_processes_on_exit(app.states.task_manager); });
}

void handle_run_event(const Lifecycle& app, platform::shell::RunEvent event) {
  if (event != platform::shell::RunEvent::Exit) {
    return;
  }
  app.runtime.block_on([&] { kill_owned_processes_on_exit(app.states.task_manager); });
  engine::probe::ProbeSession::instance().kill_owned_processes_blocking();
  // Runs last, because a process still alive could go on writing temporary files.
  cleanup_temp_files();
}

}  // namespace vd::app
