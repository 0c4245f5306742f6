#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "app/error.h"
#include "engine/browser/browser_monitor.h"
#include "engine/browser/probe_web_view.h"

namespace vd::engine::browser {

// Opening and closing the Browser Probe window, and the work that follows each open: the hook re-injected into
// the page, the cookie export, then a rescan loop that lives as long as its probe generation.

inline constexpr std::string_view kProbeWindowLabel = "browser-probe";

struct ProbeTimings {
  std::chrono::milliseconds before_first_reinjection{400};   // after navigating an open window
  std::chrono::milliseconds between_reinjections{1200};      // after navigating an open window
  std::chrono::milliseconds before_new_window_reinjection{800};
  std::uint32_t rescan_passes = 90;
  std::chrono::milliseconds after_rescan_pass{5000};
};

// Validates `url`, clears the captures when it is another page than the last probe's, reports a media URL as a
// capture of itself, then navigates and focuses the open window or builds a new one, and leaves the follow-up to
// a runtime task. Does not wait for the page. An open made while another builds the window waits for that window
// and navigates it. The monitor is shared with the follow-up tasks.
[[nodiscard]] app::Status open_browser_probe(const std::shared_ptr<BrowserMonitor>& monitor, const ProbeApp& app,
                                             std::string_view url, const ProbeTimings& timings = {});

// Evaluates the hook again in the window's current page, its installed flag reset first; a failure is logged.
void inject_probe_hook(ProbeWebView& view, ProbeWindow window);

// Ends every rescan loop (the generation goes up first), then asks the shell to close the window when there is
// one; the shell's refusal is the error.
[[nodiscard]] app::Status close_probe(BrowserMonitor& monitor, const ProbeApp& app);

}  // namespace vd::engine::browser
