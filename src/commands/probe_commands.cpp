/*
 * Serves the page's probe commands: analysing a URL, with or without captured media, listing a
 * playlist, and cancelling. The probing commands read their arguments, take the settings, cancel
 * earlier probes where asked, validate the URL and then run on a copy of the settings. Cancelling
 * goes through one process-wide probe session, so it needs no handle to a particular probe.
 */
#include "commands/probe_commands.h"

#include "engine/intelligence/intelligence_engine.h"
#include "engine/intelligence/url_validation.h"
#include "engine/intelligence/video_info.h"
#include "engine/probe/playlist_probe.h"
#include "engine/probe/probe_session.h"
#include "engine/ytdlp/sites.h"

namespace vd::commands {

namespace {

// The analysis on a snapshot of the settings (a save while it runs does not reach it) by a fresh engine.
Answer analyse(const std::string& url, const std::vector<std::string>& captured_urls,
               platform::Guarded<app::AppConfig>& config) {
  // The temporary guard is gone at the end of this statement, so a long analysis does not keep the
  // settings locked.
  const app::AppConfig settings = *config.lock();
  const auto engine = engine::intelligence::make_intelligence_engine();
  const auto media = engine::intelligence::resolve_with_timeout(engine, url, captured_urls, settings);
  if (!media) return refuse_error(media.error(), app::ErrorSource::SiteOrTool);
  return answer_value(engine::intelligence::to_video_info(*media));
}

}  // namespace

Answer probe_url(const CallArgs& args, const States& states) {
  auto url = args.required<std::string>("url");
  if (!url) return std::unexpected(url.error());
  auto captured_urls = args.optional<std::vector<std::string>>("capturedUrls");
  if (!captured_urls) return std::unexpected(captured_urls.error());
  auto cancel_previous = args.optional<bool>("cancelPrevious");
  if (!cancel_previous) return std::unexpected(cancel_previous.error());
  auto config = take_state(states.config, "config", args.command());
  if (!config) return std::unexpected(config.error());

  // An absent or null flag counts as false. Cancelling comes after the arguments and state are
  // read, so a malformed call cancels nothing.
  if (cancel_previous->value_or(false)) {
    engine::probe::ProbeSession::instance().cancel_previous_probe();
  }
  const auto valid_url = engine::intelligence::validate_url(*url);
  if (!valid_url) return refuse_error(valid_url.error(), app::ErrorSource::SiteOrTool);
  // The site-specific form goes to the analysis here, whereas probe_with_capture passes its
  // validated page URL unchanged. An absent capture list becomes an empty one.
  return analyse(engine::ytdlp::normalize_url_for_ytdlp(*valid_url), captured_urls->value_or(std::vector<std::string>{}),
                 **config);
}

Answer probe_with_capture(const CallArgs& args, const States& states) {
  auto page_url = args.required<std::string>("pageUrl");
  if (!page_url) return std::unexpected(page_url.error());
  auto captured_urls = args.required<std::vector<std::string>>("capturedUrls");
  if (!captured_urls) return std::unexpected(captured_urls.error());
  auto config = take_state(states.config, "config", args.command());
  if (!config) return std::unexpected(config.error());

  // This check must stay ahead of the cancel, so that a refused call leaves running probes alone.
  if (captured_urls->empty()) {
    return refuse_error(app::AppError::invalid_url("No captured media URLs provided"), app::ErrorSource::SiteOrTool);
  }
  engine::probe::ProbeSession::instance().cancel_previous_probe();
  const auto valid_url = engine::intelligence::validate_url(*page_url);
  if (!valid_url) return refuse_error(valid_url.error(), app::ErrorSource::SiteOrTool);
  return analyse(*valid_url, *captured_urls, **config);
}

// Answers null whether or not a probe was running.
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

  // As in probe_url, cancelling comes before validation: a call with the flag set and a bad URL
  // still stops the earlier probes.
  if (cancel_previous->value_or(false)) {
    engine::probe::ProbeSession::instance().cancel_previous_probe();
  }
  const auto valid_url = engine::intelligence::validate_url(*url);
  if (!valid_url) return refuse_error(valid_url.error(), app::ErrorSource::SiteOrTool);
  // A snapshot: settings saved while yt-dlp runs do not reach this probe.
  const app::AppConfig settings = *(*config)->lock();
  // The remaining parameters keep their defaults here, while add_playlist_download names its own
  // limit and owner so that a page's cancel does not reach its listing.
  return answer_result(engine::probe::run_playlist_probe(*valid_url, settings), app::ErrorSource::SiteOrTool);
}

}  // namespace vd::commands
