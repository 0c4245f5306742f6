#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vd::platform {

// The desktop's proxy setting in the shape of the two per-user "Internet Settings" values that the proxy
// detection parses: an enable flag, and a server text that is either one address or "kind=address" entries
// joined by ";".
struct InternetSettings {
  std::optional<std::uint32_t> proxy_enable;
  std::optional<std::string> proxy_server;
};

// GNOME's org.gnome.system.proxy settings, read only when that schema is installed (creating settings for a
// missing schema aborts the process). Mode "manual" is enabled; the http and https hosts become "http=" and
// "https=" entries, and a socks host alone becomes a "socks5://" address. Without the schema both are none.
[[nodiscard]] InternetSettings read_desktop_proxy_settings();

}  // namespace vd::platform
