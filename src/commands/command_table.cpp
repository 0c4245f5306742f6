/*
 * Ties the name of each served command to the function that answers it and to the way it is run,
 * in one compile-time array that callers see as a read-only span. Nothing is registered at run
 * time: a command is served because it has a row here.
 */
#include <array>

#include "commands/capture_commands.h"
#include "commands/command.h"
#include "commands/download_commands.h"
#include "commands/locale_commands.h"
#include "commands/media_commands.h"
#include "commands/open_commands.h"
#include "commands/probe_commands.h"
#include "commands/settings_commands.h"
#include "commands/sync_commands.h"
#include "commands/task_commands.h"
#include "commands/update_commands.h"

namespace vd::commands {

namespace {

// The array's length is deduced from its rows, so a new command needs just its row. The name must
// be the exact text the page sends, and the compiler does not notice a repeated one. An AtOnce
// body holds up the thread that received the call, so a body that waits for a lock, yt-dlp or
// ffmpeg belongs under AsTask; the two locale rows, for instance, take no shared state.
constexpr std::array kCommands{
    Command{"add_download", Runs::AsTask, add_download},
    Command{"add_batch_download", Runs::AsTask, add_batch_download},
    Command{"add_playlist_download", Runs::AsTask, add_playlist_download},
    Command{"pause_task", Runs::AsTask, pause_task},
    Command{"resume_task", Runs::AsTask, resume_task},
    Command{"stop_task", Runs::AsTask, stop_task},
    Command{"cancel_task", Runs::AsTask, cancel_task},
    Command{"delete_task", Runs::AsTask, delete_task},
    Command{"retry_task", Runs::AsTask, retry_task},
    Command{"get_tasks", Runs::AsTask, get_tasks},
    Command{"clear_completed_tasks", Runs::AsTask, clear_completed_tasks},
    Command{"open_task_folder", Runs::AsTask, open_task_folder},
    Command{"open_task_file", Runs::AsTask, open_task_file},
    Command{"reveal_task_file", Runs::AsTask, reveal_task_file},
    Command{"probe_url", Runs::AsTask, probe_url},
    Command{"cancel_probe", Runs::AsTask, cancel_probe},
    Command{"probe_with_capture", Runs::AsTask, probe_with_capture},
    Command{"probe_playlist", Runs::AsTask, probe_playlist},
    Command{"open_browser_probe", Runs::AsTask, open_browser_probe},
    Command{"close_browser_probe", Runs::AsTask, close_browser_probe},
    Command{"get_captured_urls", Runs::AsTask, get_captured_urls},
    Command{"clear_captured_urls", Runs::AsTask, clear_captured_urls},
    Command{"report_captured_url", Runs::AtOnce, report_captured_url},
    Command{"transcode_file", Runs::AsTask, transcode_file},
    Command{"get_settings", Runs::AsTask, get_settings},
    Command{"save_settings", Runs::AsTask, save_settings},
    Command{"export_sync_bundle", Runs::AsTask, export_sync_bundle},
    Command{"import_sync_bundle", Runs::AsTask, import_sync_bundle},
    Command{"cloud_sync_push", Runs::AsTask, cloud_sync_push},
    Command{"cloud_sync_pull", Runs::AsTask, cloud_sync_pull},
    Command{"get_preferred_locale", Runs::AtOnce, get_preferred_locale},
    Command{"take_pending_ui_locale", Runs::AtOnce, take_pending_ui_locale},
    Command{"check_app_update_cmd", Runs::AsTask, check_app_update_cmd},
    Command{"install_app_update", Runs::AsTask, install_app_update},
};

}  // namespace

// The span points into the constexpr array, which has static storage, so the rows stay valid for
// the whole run and no copy is made.
std::span<const Command> command_table() { return kCommands; }

}  // namespace vd::commands
