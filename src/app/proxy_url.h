#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.h"

namespace vd::app {

// A proxy address as the settings, the environment and the desktop give it:
// "[scheme://][user-info@]host[:port][/...]". A proxy has no use for a path, so everything before the last "@"
// is user information, whatever it holds ("/", ":" and "@" included): a password is never read as a host, a
// port or a path. What follows the host and port is not kept. The views point into the text that was split.
struct ProxyAddress {
  std::string_view scheme;     // without "://"; empty when the text names none (it is then read as http)
  std::string_view user_info;  // empty when there is none
  bool has_user_info = false;
  std::string_view host;  // an IPv6 address keeps its brackets
  bool has_port = false;  // a ':' follows the host, even with nothing after it
  std::string_view port;
};

// Splits a trimmed text; it never fails, check_proxy_setting judges the parts.
[[nodiscard]] ProxyAddress split_proxy_address(std::string_view text);

// The port of "1" to "65535" written in ASCII digits only; none for anything else.
[[nodiscard]] std::optional<std::uint16_t> proxy_port_number(std::string_view digits);

// The proxy without its user information, for log lines and error texts, whatever its form.
[[nodiscard]] std::string mask_proxy_credentials(std::string_view proxy);

[[nodiscard]] bool has_proxy_credentials(std::string_view proxy);

// Whether a proxy setting can be used: none or blank, or host:port or user:password@host:port, either of them
// alone (read as http) or behind http://, https://, socks4://, socks4a://, socks5:// or socks5h://. The failure
// names the accepted forms and the masked address, never the password.
[[nodiscard]] Status check_proxy_setting(const std::optional<std::string>& proxy);

}  // namespace vd::app
