/*
 * Answers the commands about the probe window and its captured URLs by passing them to the browser
 * and probe states. Each handler first reads its arguments, if it takes any, then the states it
 * needs, and returns at the first one missing, so nothing is opened, closed, cleared or reported
 * by a call that lacks a part.
 */
#include "commands/capture_commands.h"

#include "engine/browser/probe_window.h"
#include "platform/white_space.h"

namespace vd::commands {

Answer open_browser_probe(const CallArgs& args, const States& states) {
  auto url = args.required<std::string>("url");
  // Arguments come before states, so a call that lacks both reports the argument.
  if (!url) return std::unexpected(url.error());
  auto browser = take_state(states.browser, "browser", args.command());
  if (!browser) return std::unexpected(browser.error());
  auto app = take_state(states.probe, "app", args.command());
  if (!app) return std::unexpected(app.error());
  return answer_result(engine::browser::open_browser_probe(*browser, **app, *url), app::ErrorSource::Application);
}

Answer close_browser_probe(const CallArgs& args, const States& states) {
  auto browser = take_state(states.browser, "browser", args.command());
  if (!browser) return std::unexpected(browser.error());
  auto app = take_state(states.probe, "app", args.command());
  if (!app) return std::unexpected(app.error());
  return answer_result(engine::browser::close_probe(**browser, **app), app::ErrorSource::Application);
}

Answer get_captured_urls(const CallArgs& args, const States& states) {
  auto browser = take_state(states.browser, "browser", args.command());
  if (!browser) return std::unexpected(browser.error());
  return answer_value((*browser)->list_captures());
}

Answer clear_captured_urls(const CallArgs& args, const States& states) {
  // Only the browser state is needed here, so clearing does not depend on the probe state.
  auto browser = take_state(states.browser, "browser", args.command());
  if (!browser) return std::unexpected(browser.error());
  return answer_result((*browser)->clear_captures(), app::ErrorSource::Application);
}

Answer report_captured_url(const CallArgs& args, const States& states) {
  auto page_url = args.required<std::string>("pageUrl");
  if (!page_url) return std::unexpected(page_url.error());
  auto url = args.required<std::string>("url");
  if (!url) return std::unexpected(url.error());
  auto browser = take_state(states.browser, "browser", args.command());
  if (!browser) return std::unexpected(browser.error());
  auto app = take_state(states.probe, "app", args.command());
  if (!app) return std::unexpected(app.error());

  // A blank URL is answered with null and never reported as a capture. The test stands after the
  // lookups, so a missing state is still an error even then.
  if (platform::trim_white_space(*url).empty()) {
    return answer_null();
  }
  (void)(*browser)->report_capture(**app, *page_url, *url);
  return answer_null();
}

}  // namespace vd::commands
