#pragma once

#include <string_view>

#include "app/logging.h"

namespace vd::shell {

// The log target of messages from a GLib log domain: GTK and GDK are the windowing layer, WebKit and its engine
// the web-view layer, the rest the shell.
[[nodiscard]] std::string_view target_of_domain(std::string_view domain);

// Sends the messages of GLib, GTK and WebKit to the application's log under those targets (Warn and above pass).
// Only the first call in a process takes effect.
void route_glib_log();

}  // namespace vd::shell
