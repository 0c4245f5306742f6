#pragma once

#include <string>
#include <string_view>

namespace vd::engine::browser {

// The script that every page of the Browser Probe window runs at its start: it reports the media streams that
// the page loads through window.__APP__ (report_captured_url, else the media-captured event).
[[nodiscard]] std::string_view probe_hook_script();

// The short script of the rescan loop: runs the hook's latest scan when the page has one, and never throws.
[[nodiscard]] std::string_view probe_rescan_script();

// What a re-injection evaluates: the flag reset, so the hook installs itself again in the current page, then
// the hook itself.
[[nodiscard]] std::string probe_reinjection_script();

}  // namespace vd::engine::browser
