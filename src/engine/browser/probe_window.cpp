/*
 * Opens a probe page by navigating the window that exists or by building one, and hands the slow
 * remainder to runtime tasks. An open validates the URL and prepares the captures, then takes the
 * monitor's opening lock to choose between the two routes. The task of either route re-injects the
 * hook, exports the cookies and begins a new generation, which retires the previous rescan loop
 * before its own is spawned. Closing raises the same generation, so loops end without being
 * tracked one by one.
 */
#include "engine/browser/probe_window.h"

#include <mutex>
#include <thread>

#include "app/logging.h"
#include "engine/browser/capture_score.h"
#include "engine/browser/media_hook.h"
#include "engine/browser/probe_cookies.h"
#include "engine/browser/probe_rules.h"
#include "engine/intelligence/url_validation.h"
#include "net/url.h"

namespace vd::engine::browser {

namespace {

constexpr std::string_view kTarget = log::targets::kBrowser;

// The follow-up tasks and the loops they start share the monitor and the application; the runtime joins them
// before either goes.
struct FollowUp {
  std::shared_ptr<BrowserMonitor> monitor;
  ProbeApp app;
  ProbeTimings timings;
  ProbeWindow window;
};

// With the default timings this is at most 90 passes with 5 s after each, about 7.5 minutes. A
// failed evaluation is dropped, since the next pass checks the generation and the window again.
void rescan_probe_loop(const FollowUp& follow_up, const ProbeGeneration& generation) {
  for (std::uint32_t pass = 0; pass < follow_up.timings.rescan_passes; ++pass) {
    if (!probe_generation_current(*follow_up.monitor, generation.value) || !follow_up.app.probe_view.exists()) {
      return;
    }
    (void)follow_up.app.probe_view.evaluate(follow_up.window, probe_rescan_script());
    if (!generation.stop.sleep_for(follow_up.timings.after_rescan_pass)) {
      return;
    }
  }
}

// The cookie export, the next generation and its rescan loop: how both follow-ups end.
void finish_follow_up(const FollowUp& follow_up) {
  (void)export_probe_cookies(follow_up.app.probe_view);
  // A close during the waits before this point raised an older generation, so it does not stop the
  // loop spawned here; the window check at the first pass ends it then.
  const ProbeGeneration generation = begin_probe_generation(*follow_up.monitor);
  follow_up.app.runtime.spawn([follow_up, generation] { rescan_probe_loop(follow_up, generation); });
}

void after_probe_navigate(const FollowUp& follow_up) {
  std::this_thread::sleep_for(follow_up.timings.before_first_reinjection);
  inject_probe_hook(follow_up.app.probe_view, follow_up.window);
  std::this_thread::sleep_for(follow_up.timings.between_reinjections);
  inject_probe_hook(follow_up.app.probe_view, follow_up.window);
  finish_follow_up(follow_up);
}

void after_probe_open(const FollowUp& follow_up) {
  std::this_thread::sleep_for(follow_up.timings.before_new_window_reinjection);
  inject_probe_hook(follow_up.app.probe_view, follow_up.window);
  finish_follow_up(follow_up);
}

}  // namespace

app::Status open_browser_probe(const std::shared_ptr<BrowserMonitor>& monitor, const ProbeApp& app,
                               std::string_view url, const ProbeTimings& timings) {
  auto valid = intelligence::validate_url(url);
  if (!valid) {
    return app::fail(std::move(valid).error());
  }
  if (auto prepared = prepare_probe_captures(*monitor, *valid); !prepared) {
    return prepared;
  }
  auto parsed = net::Url::parse(*valid);
  if (!parsed) {
    return app::fail(std::move(parsed).error());
  }
  if (is_media_capture_url(*valid)) {
    (void)monitor->report_capture(app, *valid, *valid);
  }
  const std::string target = parsed->text();
  ProbeWebView& view = app.probe_view;
  // Held across both the lookup and the build, so two opens cannot each find no window and build
  // one. Navigating an existing window needs no such guard, hence the early unlock.
  std::unique_lock opening(monitor->opening_window);
  if (const auto window = view.find()) {
    opening.unlock();
    if (auto navigated = view.navigate(*window, target); !navigated) {
      return app::fail(app::AppError::other(navigated.error()));
    }
    if (auto focused = view.focus(*window); !focused) {
      return app::fail(app::AppError::other(focused.error()));
    }
    app.runtime.spawn([follow_up = FollowUp{monitor, app, timings, *window}] { after_probe_navigate(follow_up); });
    return {};
  }
  if (auto built = view.build(target); !built) {
    return app::fail(app::AppError::other(fmt::format("Failed to open browser probe: {}", built.error())));
  }
  // The build returns no handle, so it is looked up again; with no window found by now the open
  // still succeeds, without a follow-up.
  if (const auto window = view.find()) {
    app.runtime.spawn([follow_up = FollowUp{monitor, app, timings, *window}] { after_probe_open(follow_up); });
  }
  return {};
}

void inject_probe_hook(ProbeWebView& view, ProbeWindow window) {
  if (auto evaluated = view.evaluate(window, probe_reinjection_script()); !evaluated) {
    log::warn(kTarget, "Failed to inject browser probe hook: {}", evaluated.error());
  }
}

app::Status close_probe(BrowserMonitor& monitor, const ProbeApp& app) {
  // Comes before the lookup so that a loop asleep between passes is stopped even when no window is
  // left or the shell refuses to close it.
  raise_probe_generation(monitor);
  const auto window = app.probe_view.find();
  if (!window) {
    return {};
  }
  if (auto closed = app.probe_view.close(*window); !closed) {
    return app::fail(app::AppError::other(closed.error()));
  }
  return {};
}

}  // namespace vd::engine::browser
