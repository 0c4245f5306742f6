#include "startup/lifecycle.h"

#include "startup/access_lists.h"
#include "startup/shutdown.h"
#include "startup/temp_cleanup.h"
#include "engine/browser/probe_window.h"
#include "engine/probe/probe_session.h"
#include "platform/process_exit.h"

namespace vd::startup {

namespace {

// Reports reach captured.json through a coalesced write that may not have run yet.
void save_captures(const Lifecycle& app) {
  if (app.states.browser) {
    (void)app.states.browser->store->save_changes();
  }
}

}  // namespace

void handle_window_event(const Lifecycle& app, std::string_view label, shell::WindowEvent event) {
  if (event != shell::WindowEvent::CloseRequested || label != kMainWindow) {
    return;
  }
  app.runtime.block_on([&] { kill_owned_processes_on_exit(app.states.task_manager); });
  // After the pause and the save, so the downloads keep what they need to resume.
  platform::begin_exit();
  save_captures(app);
  if (app.states.browser && app.states.probe) {
    app.runtime.spawn([browser = app.states.browser, probe = app.states.probe] {
      (void)engine::browser::close_probe(*browser, *probe);
    });
  }
}

void handle_run_event(const Lifecycle& app, shell::RunEvent event) {
  if (event != shell::RunEvent::Exit) {
    return;
  }
  app.runtime.block_on([&] { kill_owned_processes_on_exit(app.states.task_manager); });
  // For an exit that no close request came before (an update's start).
  platform::begin_exit();
  engine::probe::ProbeSession::instance().kill_owned_processes_blocking();
  save_captures(app);
  // On this thread: the loop has ended, so a runtime task could not reach the window any more.
  if (app.states.browser && app.states.probe) {
    (void)engine::browser::close_probe(*app.states.browser, *app.states.probe);
  }
  cleanup_temp_files();
}

}  // namespace vd::startup
