#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_proxy.h"

namespace vd::app {

// Local proxies tried after the system proxy when they answer, in this order.
inline constexpr std::string_view kLocalFallbackProxies[] = {
    "socks5://127.0.0.1:10808", "http://127.0.0.1:10808", "socks5://127.0.0.1:7890", "http://127.0.0.1:7890",
    "socks5://127.0.0.1:1080"};

// The detected, answering system proxy, or none. Detected once per process.
[[nodiscard]] std::optional<std::string> system_proxy();

// The system proxy and its scheme variants (detected once per process), then each local fallback proxy that
// answers now and is not yet in the list. May take about two seconds when every fallback times out.
[[nodiscard]] std::vector<std::string> download_proxy_candidates();

// The once-per-process list: empty, or the answering system proxy followed by its scheme variants.
[[nodiscard]] std::vector<std::string> system_proxy_candidates();

// The proxy set by HTTPS_PROXY / https_proxy, then HTTP_PROXY / http_proxy, then the desktop's settings.
[[nodiscard]] std::optional<std::string> detect_system_proxy();

// The parsing of the desktop's two values: enabled, then one address or the https, else http, entry.
[[nodiscard]] std::optional<std::string> proxy_from_internet_settings(const platform::InternetSettings& settings);

// Trimmed, with "http://" in front when it holds no "://".
[[nodiscard]] std::string normalize_proxy_url(std::string_view text);

// The same address under the other proxy schemes: http(s) gives socks5 and socks5h, socks* gives http.
[[nodiscard]] std::vector<std::string> proxy_scheme_variants(std::string_view proxy);

// Only proxies on 127.0.0.1 (or localhost) are tested, by a TCP connection with a 400 ms time-out; every other
// address is taken as reachable, and a local one whose address does not parse as unreachable.
[[nodiscard]] bool is_proxy_reachable(std::string_view proxy);

void push_unique(std::vector<std::string>& list, std::string text);

}  // namespace vd::app
