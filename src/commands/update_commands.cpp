/*
 * Runs the update code for two commands and turns its outcome into an Answer. Both derive their
 * source from the same origin in the states, so a check and an install start from the same place.
 */
#include "commands/update_commands.h"

#include <string>

#include "update/update_check.h"
#include "update/update_install.h"

namespace vd::commands {

namespace {

// Without an origin in the states, a default-built one is used.
update::UpdateOrigin origin_of(const States& states) {
  return states.update_origin ? *states.update_origin : update::UpdateOrigin{};
}

}  // namespace

Answer check_app_update_cmd(const CallArgs& /*args*/, const States& states) {
  const auto info = update::check_app_update(update::update_source(origin_of(states)));
  if (!info) return refuse(info.error());
  return answer_value(*info);
}

Answer install_app_update(const CallArgs& args, const States& states) {
  auto address = args.required<std::string>("downloadUrl");
  if (!address) return std::unexpected(address.error());
  // Taken before the download, so a missing app state ends the command before anything is fetched
  // or started.
  auto app = take_state(states.app_control, "app", args.command());
  if (!app) return std::unexpected(app.error());
  const auto installed = update::download_and_install_update(*address, update::install_source(origin_of(states)));
  if (!installed) return refuse(installed.error());
  (*app)->exit(0);
  return answer_null();
}

}  // namespace vd::commands
