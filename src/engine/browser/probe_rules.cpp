/*
 * Decides when probing starts afresh: a different URL clears the monitor's captures, and a new
 * generation cancels the token of the one before.
 */
#include "engine/browser/probe_rules.h"

#include "platform/unicode.h"
#include "platform/white_space.h"

namespace vd::engine::browser {

std::string probe_comparison_key(std::string_view url) {
  std::string_view trimmed = platform::trim_white_space(url);
  while (trimmed.ends_with('/')) {
    trimmed.remove_suffix(1);
  }
  return platform::to_lower(trimmed);
}

app::Status prepare_probe_captures(BrowserMonitor& monitor, std::string_view url) {
  std::string key = probe_comparison_key(url);
  if (*monitor.last_probe_url->lock() == key) {
    return {};
  }
  // The key is stored only after the clearing succeeded, so a failed one is tried again on the
  // next call.
  if (auto cleared = monitor.clear_captures(); !cleared) {
    return cleared;
  }
  *monitor.last_probe_url->lock() = std::move(key);
  return {};
}

ProbeGeneration begin_probe_generation(BrowserMonitor& monitor) {
  // Held to the end, so number and token change together; fetch_add() returns the old number, so 7
  // gives 8.
  auto stop = monitor.generation_stop->lock();
  stop->cancel();
  *stop = platform::CancelToken();
  return {.value = monitor.probe_generation->fetch_add(1) + 1, .stop = *stop};
}

std::uint64_t raise_probe_generation(BrowserMonitor& monitor) { return begin_probe_generation(monitor).value; }

bool probe_generation_current(const BrowserMonitor& monitor, std::uint64_t generation) {
  return monitor.probe_generation->load() == generation;
}

}  // namespace vd::engine::browser
