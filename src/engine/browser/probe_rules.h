#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/error.h"
#include "engine/browser/browser_monitor.h"

namespace vd::engine::browser {

// The window-independent rules of opening and closing the Browser Probe.

// The key that tells two probed URLs apart: trimmed, trailing '/' removed, lower-cased (full Unicode).
[[nodiscard]] std::string probe_comparison_key(std::string_view url);

// Before a probe of `url` (already validated): the first probe, and every probe of a URL with another key,
// clears the captures and then remembers the key; a failed clear is the error and the key stays as it was.
// The key's lock is not held while clearing, so two opens at once may both clear; the key stored last wins.
[[nodiscard]] app::Status prepare_probe_captures(BrowserMonitor& monitor, std::string_view url);

// A generation of the probe: its value, and the token that trips when a later generation begins.
struct ProbeGeneration {
  std::uint64_t value;
  platform::CancelToken stop;
};

// Raises the probe generation by one and gives the new one: every follow-up of an open does this before it
// starts its rescan loop, and closing the probe does it first of all. The previous generation's token trips.
ProbeGeneration begin_probe_generation(BrowserMonitor& monitor);
std::uint64_t raise_probe_generation(BrowserMonitor& monitor);

// Whether a rescan loop started with `generation` may run another pass.
[[nodiscard]] bool probe_generation_current(const BrowserMonitor& monitor, std::uint64_t generation);

}  // namespace vd::engine::browser
