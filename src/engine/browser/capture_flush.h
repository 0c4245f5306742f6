#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "app/logging.h"
#include "engine/browser/captured_url_store.h"
#include "engine/browser/probe_web_view.h"
#include "engine/event_sink.h"
#include "platform/guarded.h"
#include "platform/runtime.h"
#include "records/capture.h"

namespace vd::engine::browser {

inline constexpr std::string_view kCaptureUpdatedEvent = "capture-updated";

// The running application as the capture flow sees it. All three live as long as the application; the runtime
// runs the follow-ups of the probe window, the capture flush and the cookie exports.
struct ProbeApp {
  EventSink& events;
  platform::Runtime& runtime;
  ProbeWebView& probe_view;
};

// What the capture reports of a probe page leave to do: captured.json written, capture-updated sent with the
// latest report, and a cookie export asked for when a report concerned YouTube. A report only notes its part
// and never waits; one runtime task at a time does the work at once, then again at most once an interval while
// reports keep coming, and ends after an interval without any. So a flood of reports costs one task, a save and
// an event per interval, and at most one export running and one waiting.
class CaptureFlush : public std::enable_shared_from_this<CaptureFlush> {
 public:
  static constexpr std::chrono::milliseconds kInterval{250};

  explicit CaptureFlush(std::shared_ptr<CapturedUrlStore> store) : store_(std::move(store)) {}

  // Any thread.
  void note(const ProbeApp& app, records::CapturedMedia announced, bool export_cookies);

 private:
  struct Pending {
    std::optional<records::CapturedMedia> announced;
    bool export_cookies = false;
    bool running = false;
  };

  void run(const ProbeApp& app);

  const std::shared_ptr<CapturedUrlStore> store_;
  platform::Guarded<Pending> pending_;
  log::ChangeFilter save_failures_;
};

}  // namespace vd::engine::browser
