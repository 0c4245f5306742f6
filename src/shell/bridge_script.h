#pragma once

#include <string_view>

namespace vd::shell {

// Name of the script message channel that the page interface posts to.
inline constexpr std::string_view kBridgeChannel = "vdBridge";

// The page's script interface, run at document start in every page of every window: window.__APP__ (core.invoke,
// event.listen, event.emit, dialog.open, opener.openUrl) and window.__APP_INTERNALS__ (invoke), plus the click
// rule that hands target="_blank" links to the opener.
[[nodiscard]] std::string_view bridge_script();

// Body of the function that hands one event to a page; called with the arguments `event` and `payload` (JSON text).
[[nodiscard]] std::string_view deliver_event_function();

}  // namespace vd::shell
