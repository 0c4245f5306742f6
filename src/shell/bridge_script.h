#pragma once

#include <span>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace vd::shell {

// Name of the script message channel the page interface posts to.
inline constexpr std::string_view kBridgeChannel = "vdBridge";

// Gives the top-level page of every view that uses `manager` the script interface: window.__APP__ (core.invoke,
// event.listen, event.emit, dialog.open, opener.openUrl) and window.__APP_INTERNALS__ (invoke), plus the click
// rule that hands target="_blank" links to the opener. The channel lives in an isolated script world where only
// a relay injected into the top frame runs, so no frame and no page script can post to it directly; messages
// arrive on the manager's "script-message-with-reply-received::vdBridge" signal.
void install_page_interface(WebKitUserContentManager* manager);

// The same for outside pages (the Browser Probe's), then `page_scripts` in the page's world: in every frame of
// every http and https document, never in a page of the application. Such pages never listen, so they get no
// function that hands them events.
void install_remote_page_interface(WebKitUserContentManager* manager, std::span<const std::string> page_scripts);

// Body of the function that hands one event to a page; called with the arguments `event` and `payload` (JSON text).
[[nodiscard]] std::string_view deliver_event_function();

}  // namespace vd::shell
