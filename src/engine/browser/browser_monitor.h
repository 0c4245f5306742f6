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
#include "app/logging.h"
#include "engine/browser/capture_flush.h"
#include "engine/browser/captured_url_store.h"
#include "engine/browser/probe_web_view.h"
#include "engine/event_sink.h"
#include "platform/cancel_token.h"
#include "platform/guarded.h"
#include "platform/runtime.h"
#include "records/capture.h"

namespace vd::engine::browser {

inline constexpr std::string_view kMediaCapturedEvent = "media-captured";
// Any remote page may report, and each accepted capture is written to captured.json: longer media or page URLs are
// refused.
inline constexpr std::size_t kMaxReportedUrlBytes = 8 * 1024;

// The in-memory capture list that the page shows: at most CapturedUrlStore::kMaxCaptures entries, one per media
// URL, new ones at the front, in priority order after each listing.
using CaptureList = platform::Guarded<std::vector<records::CapturedMedia>>;

// The shared state of the Browser Probe. Lock order: the capture list, then the store; the capture operations
// call the store before they take the list, never while holding it.
class BrowserMonitor {
 public:
  // The list starts as the store's first entries; the generation at 0, no last probe URL.
  explicit BrowserMonitor(std::shared_ptr<CapturedUrlStore> store);

  // One report: nothing when the media URL is no capture (or is the page itself and no media URL), or when either
  // URL is longer than kMaxReportedUrlBytes; otherwise the new entry, stored and listed in memory, and left to the
  // capture flush to save, announce with capture-updated and, when it concerns YouTube, follow with a cookie
  // export. Costs a scan of the lists and never waits for the disk, the page or a thread: it may run on the
  // shell's main thread.
  std::optional<records::CapturedMedia> report_capture(const ProbeApp& app, std::string_view page_url,
                                                       std::string_view media_url);
  // The captures that pass the capture tests, best first; reads the store when the list is empty. The list
  // becomes this result.
  [[nodiscard]] std::vector<records::CapturedMedia> list_captures();
  // Empties the list, then the store.
  [[nodiscard]] app::Status clear_captures();
  // Imported captures: each media URL that passes the media test is stored (stamped now) and written; when the
  // write succeeds, each one not listed yet is put at the front of the list with its own time. Sends no event.
  [[nodiscard]] app::Status merge_captures(std::span<const records::CapturedMedia> entries);

  const std::shared_ptr<CapturedUrlStore> store;
  const std::shared_ptr<CaptureList> captured;
  // Raised by every probe follow-up and by closing the probe; a rescan loop runs while it holds its own value.
  const std::shared_ptr<std::atomic<std::uint64_t>> probe_generation;
  // Tripped and replaced at every raise of the generation, so the wait of a loop whose generation is over ends
  // at once instead of at its next pass.
  const std::shared_ptr<platform::Guarded<platform::CancelToken>> generation_stop;
  // Saves, announcements and cookie exports that reports leave, coalesced.
  const std::shared_ptr<CaptureFlush> flush;
  // The comparison key of the last probed URL.
  const std::shared_ptr<platform::Guarded<std::optional<std::string>>> last_probe_url;
  // Keeps a page that sends the same bad payload again and again to one log line.
  log::ChangeFilter invalid_payloads;
  // Held by an open of the probe window from looking the window up until it is built, so that a second open at
  // the same moment finds the window the first one built and uses it.
  std::mutex opening_window;
};

// The listener of the page event media-captured: reads the payload and reports the capture on the calling
// thread; an unreadable payload is dropped, and logged when the reader's message differs from the last one's.
void handle_media_captured(const ProbeApp& app, BrowserMonitor& monitor, std::string_view payload);

}  // namespace vd::engine::browser
