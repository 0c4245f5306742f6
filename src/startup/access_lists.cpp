/*
 * Builds the shell's access list from the set of the application's commands and two capabilities,
 * one for the main window and one for the Browser Probe.
 */
#include "startup/access_lists.h"

#include <set>
#include <string>

#include "shell/page_scheme.h"

namespace vd::startup {

namespace {

// Every command of the application (permission allow-app-commands).
const std::set<std::string> kAppCommands = {
    "add_download",        "add_batch_download",  "add_playlist_download", "pause_task",
    "resume_task",         "stop_task",           "cancel_task",           "delete_task",
    "retry_task",          "get_tasks",           "clear_completed_tasks", "open_task_folder",
    "open_task_file",      "reveal_task_file",    "transcode_file",        "probe_url",
    "probe_playlist",      "probe_with_capture",  "cancel_probe",          "open_browser_probe",
    "close_browser_probe", "get_captured_urls",   "clear_captured_urls",   "report_captured_url",
    "get_settings",        "save_settings",       "export_sync_bundle",    "import_sync_bundle",
    "cloud_sync_push",     "cloud_sync_pull",     "check_app_update_cmd",  "install_app_update",
    "get_preferred_locale", "take_pending_ui_locale",
};

}  // namespace

shell::AccessList make_access_list() {
  const std::string page_origin =
      std::string(shell::kPageScheme) + "://" + std::string(shell::kPageHost);
  // The grant is the whole of kAppCommands, the same set the list itself receives below, so a name
  // added there is open to this window at once.
  shell::Capability main_window{
      .window = std::string(kMainWindow),
      .origins = {page_origin},
      .remote_pages = false,
      .commands = kAppCommands,
      .emit_events = {"*"},
      .shell_services = true,
  };
  // No origin is listed because the pages come from anywhere; remote_pages admits them instead.
  // The window keeps to the command named here however kAppCommands grows.
  shell::Capability probe_window{
      .window = std::string(kBrowserProbeWindow),
      .origins = {},
      .remote_pages = true,
      .commands = {"report_captured_url"},
      .emit_events = {"media-captured"},
      .shell_services = false,
  };
  return shell::AccessList(kAppCommands, {std::move(main_window), std::move(probe_window)});
}

}  // namespace vd::startup
