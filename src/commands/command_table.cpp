#include <array>

#include "commands/command.h"
#include "commands/locale_commands.h"
#include "commands/settings_commands.h"

namespace vd::commands {

namespace {

constexpr std::array kCommands{
    Command{"get_settings", Runs::AsTask, get_settings},
    Command{"get_preferred_locale", Runs::AtOnce, get_preferred_locale},
    Command{"take_pending_ui_locale", Runs::AtOnce, take_pending_ui_locale},
};

}  // namespace

std::span<const Command> command_table() { return kCommands; }

}  // namespace vd::commands
