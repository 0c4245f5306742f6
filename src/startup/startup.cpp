/*
 * Builds the application's objects in order of dependence, wires them to the shell through hooks
 * and handlers, and runs the event loop until it yields an exit code. The config is shared behind
 * a guard: the task manager is built on it, and the commands reach both through `States`. The
 * hooks hold references to locals of `run`, so those must live until `shell.run()` has returned.
 * Locals are destroyed in reverse order, so moving a declaration changes what background tasks can
 * still reach at exit.
 */
#include "startup/startup.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "app/config.h"
#include "app/locale.h"
#include "app/logging.h"
#include "commands/command.h"
#include "engine/browser/browser_monitor.h"
#include "engine/browser/captured_url_store.h"
#include "platform/guarded.h"
#include "platform/runtime.h"
#include "shell/page_scheme.h"
#include "shell/probe_window.h"
#include "shell/shell.h"
#include "startup/access_lists.h"
#include "startup/dispatcher.h"
#include "startup/lifecycle.h"
#include "startup/page_events.h"
#include "startup/setup.h"
#include "startup/ytdlp_check.h"

namespace vd::startup {

namespace {

constexpr std::string_view kApplicationId = "com.strevo.VideoDownloader";

// Starts at 1 because `argv[0]` is by convention the program itself. The match is exact, so
// `--automation=1` does not count.
bool has_flag(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == flag) {
      return true;
    }
  }
  return false;
}

shell::WindowConfig main_window_config() {
  return {
      .label = std::string(kMainWindow),
      .title = "Strevo Video Downloader",
      .url = std::string(shell::kPageScheme) + "://" + std::string(shell::kPageHost) +
             "/index.html",
      .width = 1100,
      .height = 720,
      .min_width = 900,
      .min_height = 600,
  };
}

int failed_to_run(const std::string& why) {
  std::fprintf(stderr, "error while running RizuviDodizEdivededir: %s\n", why.c_str());
  return 1;
}

// The web views' local storage and cookies live in the data folder, readable by the user only.
std::filesystem::path web_data_dir() {
  // If the folder cannot be made ready, its plain path is handed on and start-up continues.
  auto created = app::ensure_app_data_dir();
  return created ? *created : app::app_data_dir();
}

}  // namespace

int run(int argc, char** argv, const update::UpdateOrigin& update_origin) {
  log::init_logging();
  app::AppConfig loaded = app::AppConfig::load();
  // Copied out before `loaded` is moved into the guarded config; the task manager needs the number
  // afterwards.
  const std::uint64_t max_concurrent = loaded.max_concurrent;
  auto config = std::make_shared<platform::Guarded<app::AppConfig>>(std::move(loaded));
  auto store = engine::browser::CapturedUrlStore::open();
  if (!store) {
    std::fprintf(stderr, "Failed to initialize captured URL store: %s\n", store.error().debug().c_str());
    return 1;
  }
  auto browser = std::make_shared<engine::browser::BrowserMonitor>(std::move(*store));
  // A configured 0 is raised to 1 here, while 3 stays 3; the shared config keeps the value it was
  // loaded with.
  auto task_manager = std::make_shared<platform::Guarded<engine::task_manager::TaskManager>>(
      std::in_place, config, std::max<std::uint64_t>(max_concurrent, 1));

  // The shell outlives the runtime: tasks still running at exit may send events until the runtime has joined them.
  shell::Shell shell({
      .application_id = std::string(kApplicationId),
      .data_dir = web_data_dir(),
      .automation = has_flag(argc, argv, "--automation"),
      .access = make_access_list(),
      .windows = {main_window_config()},
  });
  // Before the yt-dlp check begins: without a display the process ends at once.
  if (auto display = shell.open_display(); !display) {
    return failed_to_run(display.error());
  }
  shell::ShellProbeWindow probe_window(shell);
  const auto page_events = std::make_shared<PageEvents>(shell, &probe_window);
  // The runtime goes before the shell and the probe window: its destructor joins every task that uses them.
  platform::Runtime runtime(std::chrono::seconds(30), [](std::string_view what) {
    log::error(log::targets::kRoot, "Background task failed: {}", what);
  });
  // The job is spawned here, ahead of the event loop; `setup` later attaches the release of the
  // held calls to it.
  YtdlpCheck ytdlp_check(runtime);
  // `app` and `app_control` are the same object, so page events and application control share one
  // state.
  const commands::States states{
      .task_manager = task_manager,
      .config = config,
      .app = page_events,
      .browser = browser,
      .probe = std::make_shared<const engine::browser::ProbeApp>(*page_events, runtime, probe_window),
      .app_control = page_events,
      .update_origin = std::make_shared<const update::UpdateOrigin>(update_origin),
  };
  const Lifecycle lifecycle{runtime, states};
  Dispatcher dispatcher(runtime, states, commands::command_table());
  // The hook, the handlers and the dispatcher are all set before `shell.run()`, so the loop does
  // not start with one of them missing.
  shell.set_setup_hook(
      [&ytdlp_check, &states](shell::Shell& running) { setup(running, ytdlp_check, states); });
  shell.set_window_event_handler([&lifecycle](shell::Shell&, std::string_view label,
                                              shell::WindowEvent event) {
    handle_window_event(lifecycle, label, event);
  });
  shell.set_dispatcher([&dispatcher](platform::InvokeCall& call) { return dispatcher.dispatch_command(call); });
  shell.set_run_event_handler(
      [&lifecycle](shell::Shell&, shell::RunEvent event) { handle_run_event(lifecycle, event); });
  const auto status = shell.run();
  // An error from the loop becomes a line on stderr and exit code 1; otherwise the loop's own
  // value is the exit code.
  if (!status) {
    return failed_to_run(status.error());
  }
  return *status;
}

}  // namespace vd::startup
