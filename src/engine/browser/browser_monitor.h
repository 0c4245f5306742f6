#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "engine/browser/captured_url_store.h"
#include "engine/browser/probe_web_view.h"
#include "engine/event_sink.h"
#include "platform/cancel_token.h"
#include "platform/guarded.h"
#include "platform/runtime.h"
#include "records/capture.h"

namespace vd::engine::browser {

inline constexpr std::string_view kCaptureUpdatedEvent = "capture-updated";
inline constexpr std::string_view kMediaCapturedEvent = "media-captured";
// Any remote page may report, and each accepted capture rewrites captured.json: longer media or page URLs are
// refused.
inline constexpr std::size_t kMaxReportedUrlBytes = 8 * 1024;

// The running application as the capture flow sees it. All three live as long as the application; the runtime
// runs the spawned captures and cookie exports.
struct ProbeApp {
  EventSink& events;
  platform::Runtime& runtime;
  ProbeWebView& probe_view;
};

// The in-memory capture list that the page shows: at most CapturedUrlStore::kMaxCaptures entries, one per media
// URL, new ones at the front, in priority order after each listing.
using CaptureList = platform::Guarded<std::vector<records::CapturedMedia>>;

// The shared state of the Browser Probe. Lock order: the capture list, then the store; the capture operations
// call the store before they take the list, never while holding it.
class BrowserMonitor {
 public:
  // The list starts as the store's first entries; the generation at 0, no last probe URL.
  explicit BrowserMonitor(std::shared_ptr<CapturedUrlStore> store);

  // Accepts one report from a probe page through `add_capture` on this monitor's store and list.
  [[nodiscard]] app::Result<std::optional<records::CapturedMedia>> report_capture(const ProbeApp& app,
                                                                                  std::string_view page_url,
                                                                                  std::string_view media_url);
  // The captures that pass the capture tests, best first; reads the store when the list is empty. The list
  // becomes this result.
  [[nodiscard]] std::vector<records::CapturedMedia> list_captures();
  // Empties the list, then the store.
  [[nodiscard]] app::Status clear_captures();
  // Imported captures: each media URL that passes the media test is stored (stamped now) and, when not listed
  // yet, put at the front of the list with its own time. Sends no event.
  [[nodiscard]] app::Status merge_captures(std::span<const records::CapturedMedia> entries);

  const std::shared_ptr<CapturedUrlStore> store;
  const std::shared_ptr<CaptureList> captured;
  // Raised by every probe follow-up and by closing the probe; a rescan loop runs while it holds its own value.
  const std::shared_ptr<std::atomic<std::uint64_t>> probe_generation;
  // Tripped and replaced at every raise of the generation, so the wait of a loop whose generation is over ends
  // at once instead of at its next pass.
  const std::shared_ptr<platform::Guarded<platform::CancelToken>> generation_stop;
  // The comparison key of the last probed URL.
  const std::shared_ptr<platform::Guarded<std::optional<std::string>>> last_probe_url;
  // Held by an open of the probe window from looking the window up until it is built, so that a second open at
  // the same moment finds the window the first one built and uses it.
  std::mutex opening_window;
};

// One report: nothing when the media URL is no capture (or is the page itself and no media URL), or when either URL
// is longer than kMaxReportedUrlBytes; otherwise the new entry, stored, listed and announced with capture-updated.
// A report concerning YouTube also starts a probe cookie export. A store failure is returned before anything else
// happens.
[[nodiscard]] app::Result<std::optional<records::CapturedMedia>> add_capture(CapturedUrlStore& store,
                                                                             CaptureList& captured,
                                                                             const ProbeApp& app,
                                                                             std::string_view page_url,
                                                                             std::string_view media_url);

// The listener of the page event media-captured: reads the payload and adds the capture in a task of its own,
// dropping the result; an unreadable payload is logged and dropped.
void handle_media_captured(const ProbeApp& app, const std::shared_ptr<CapturedUrlStore>& store,
                           const std::shared_ptr<CaptureList>& captured, std::string_view payload);

}  // namespace vd::engine::browser
