#include <array>

#include "commands/command.h"
#include "commands/locale_commands.h"
#include "commands/probe_commands.h"
#include "commands/settings_commands.h"
#include "commands/task_commands.h"

namespace vd::commands {

namespace {

constexpr std::array kCommands{
    Command{"pause_task", Runs::AsTask, pause_task},
    Command{"stop_task", Runs::AsTask, stop_task},
    Command{"cancel_task", Runs::AsTask, cancel_task},
    Command{"delete_task", Runs::AsTask, delete_task},
    Command{"get_tasks", Runs::AsTask, get_tasks},
    Command{"clear_completed_tasks", Runs::AsTask, clear_completed_tasks},
    Command{"probe_url", Runs::AsTask, probe_url},
    Command{"cancel_probe", Runs::AsTask, cancel_probe},
    Command{"probe_with_capture", Runs::AsTask, probe_with_capture},
    Command{"probe_playlist", Runs::AsTask, probe_playlist},
    Command{"get_settings", Runs::AsTask, get_settings},
    Command{"save_settings", Runs::AsTask, save_settings},
    Command{"get_preferred_locale", Runs::AtOnce, get_preferred_locale},
    Command{"take_pending_ui_locale", Runs::AtOnce, take_pending_ui_locale},
};

}  // namespace

std::span<const Command> command_table() { return kCommands; }

}  // namespace vd::commands
