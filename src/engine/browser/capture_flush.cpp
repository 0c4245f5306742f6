/*
 * Gathers reports into one pending record and works it off on a runtime task. note merges a report
 * under the lock and starts the task when none runs; run takes the record out, then saves, asks
 * for the export and emits with the lock released, so reports can keep coming meanwhile.
 */
#include "engine/browser/capture_flush.h"

#include <utility>

#include "engine/browser/probe_cookies.h"
#include "platform/cancel_token.h"
#include "records/json/json.h"

namespace vd::engine::browser {

void CaptureFlush::note(const ProbeApp& app, records::CapturedMedia announced, bool export_cookies) {
  {
    auto pending = pending_.lock();
    pending->announced = std::move(announced);
    // An export once asked for stays pending until run takes it, even when later reports do not
    // need one.
    pending->export_cookies = pending->export_cookies || export_cookies;
    if (pending->running) {
      return;
    }
    pending->running = true;
  }
  if (!app.runtime.spawn([self = shared_from_this(), app] { self->run(app); })) {
    // Shutting down: the exit writes captured.json, and no page is left to tell.
    pending_.lock()->running = false;
  }
}

void CaptureFlush::run(const ProbeApp& app) {
  for (;;) {
    Pending work;
    {
      auto pending = pending_.lock();
      // The test and the clearing of `running` share one lock: a report either lands before them
      // and is handled by this loop, or finds the flag down and starts a new task.
      if (!pending->announced && !pending->export_cookies) {
        pending->running = false;
        return;
      }
      work.announced = std::exchange(pending->announced, std::nullopt);
      work.export_cookies = std::exchange(pending->export_cookies, false);
    }
    // A failed save holds back neither the export nor the event.
    if (auto saved = store_->save_changes(); !saved) {
      if (save_failures_.changed(saved.error().display())) {
        log::warn(log::targets::kBrowser, "Saving captured streams failed: {}", saved.error().display());
      }
    } else {
      (void)save_failures_.changed("");
    }
    if (work.export_cookies) {
      request_probe_cookie_export(app.probe_view, app.runtime);
    }
    if (work.announced) {
      if (auto payload = records::json::to_compact(*work.announced)) {
        app.events.emit(kCaptureUpdatedEvent, std::move(*payload));
      }
    }
    if (!platform::CancelToken().sleep_for(kInterval)) {
      // The exit has begun; it writes captured.json itself.
      pending_.lock()->running = false;
      return;
    }
  }
}

}  // namespace vd::engine::browser
