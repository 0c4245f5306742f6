#include "commands/probe_commands.h"

#include "engine/intelligence/url_validation.h"
#include "engine/probe/playlist_probe.h"
#include "engine/probe/probe_session.h"

namespace vd::commands {

Answer cancel_probe(const CallArgs& /*args*/, const States& /*states*/) {
  engine::probe::ProbeSession::instance().cancel_previous_probe();
  return answer_null();
}

Answer probe_playlist(const CallArgs& args, const States& states) {
  auto url = args.required<std::string>("url");
  if (!url) return std::unexpected(url.error());
  auto cancel_previous = args.optional<bool>("cancelPrevious");
  if (!cancel_previous) return std::unexpected(cancel_previous.error());
  auto config = take_state(states.config, "config", args.command());
  if (!config) return std::unexpected(config.error());

  if (cancel_previous->value_or(false)) {
    engine::probe::ProbeSession::instance().cancel_previous_probe();
  }
  const auto valid_url = engine::intelligence::validate_url(*url);
  if (!valid_url) return std::unexpected(app::serialize_error(valid_url.error()));
  // A snapshot: settings saved while yt-dlp runs do not reach this probe.
  const app::AppConfig settings = *(*config)->lock();
  return answer_result(engine::probe::run_playlist_probe(*valid_url, settings));
}

}  // namespace vd::commands
