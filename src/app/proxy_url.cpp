/*
 * Takes proxy addresses apart and judges, masks or converts the parts. split_proxy_address accepts
 * any text and only marks the parts as views into it, so that text must outlive the result.
 * Masking and the credentials test build on this split, and check_proxy_setting adds the tests of
 * scheme, host and port, so they all agree on where the user information ends.
 */
#include "app/proxy_url.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

#include "platform/ascii.h"
#include "platform/white_space.h"

namespace vd::app {

namespace {

constexpr std::array<std::string_view, 6> kSchemes = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};

// RFC 3986: a letter, then letters, digits, "+", "-" and ".". Anything else before "://" is no scheme but part
// of the user information (a password may hold "://").
bool is_scheme(std::string_view text) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  return !text.empty() && letter(text.front()) && std::ranges::all_of(text, [&](char c) {
    return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

bool is_known_scheme(std::string_view scheme) {
  return scheme.empty() ||
         std::ranges::any_of(kSchemes, [&](std::string_view known) { return platform::ascii_iequals(scheme, known); });
}

bool is_plain_host(std::string_view host) {
  return !host.empty() && std::ranges::none_of(host, [](char c) {
    // Without the cast, where char is signed, bytes from 0x80 up, such as those of a UTF-8 name,
    // would be negative and be refused like control characters.
    return static_cast<unsigned char>(c) <= ' ' || c == ':' || c == '[' || c == ']' || c == '\x7f';
  });
}

bool is_host(std::string_view host) {
  if (!host.starts_with('[')) {
    return is_plain_host(host);
  }
  if (host.size() < 3 || !host.ends_with(']')) {
    return false;
  }
  return std::ranges::all_of(host.substr(1, host.size() - 2), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
  });
}

}  // namespace

ProxyAddress split_proxy_address(std::string_view text) {
  ProxyAddress address;
  auto rest = text;
  if (const auto separator = rest.find("://");
      separator != std::string_view::npos && is_scheme(rest.substr(0, separator))) {
    address.scheme = rest.substr(0, separator);
    rest.remove_prefix(separator + 3);
  }
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
    address.user_info = rest.substr(0, at);
    address.has_user_info = true;
    rest.remove_prefix(at + 1);
  }
  auto host_port = rest.substr(0, rest.find('/'));
  // The port's colon is sought after the closing bracket: in "[::1]:80" the bracket is at 4, the
  // search starts at 5 and the port is "80". With no "]" the search starts at the end and finds no
  // port.
  const auto host_end = host_port.starts_with('[') ? std::min(host_port.find(']'), host_port.size() - 1) + 1 : 0;
  if (const auto colon = host_port.find(':', host_end); colon != std::string_view::npos) {
    address.has_port = true;
    address.port = host_port.substr(colon + 1);
    host_port = host_port.substr(0, colon);
  }
  address.host = host_port;
  return address;
}

std::optional<std::uint16_t> proxy_port_number(std::string_view digits) {
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars reports a number too large for unsigned as an error, and the range test keeps the
  // cast below from losing bits.
  if (error != std::errc() || end != digits.data() + digits.size() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::string mask_proxy_credentials(std::string_view proxy) {
  const auto address = split_proxy_address(proxy);
  if (!address.has_user_info) {
    return std::string(proxy);
  }
  const auto user_info_start = static_cast<std::size_t>(address.user_info.data() - proxy.data());
  return std::string(proxy.substr(0, user_info_start)) +
         std::string(proxy.substr(user_info_start + address.user_info.size() + 1));
}

bool has_proxy_credentials(std::string_view proxy) { return split_proxy_address(proxy).has_user_info; }

Status check_proxy_setting(const std::optional<std::string>& proxy) {
  if (!proxy) {
    return {};
  }
  const auto text = platform::trim_white_space(*proxy);
  if (text.empty()) {
    return {};
  }
  const auto address = split_proxy_address(text);
  // A missing port is accepted, but "host:" is not, because its port is present and empty.
  const bool readable = is_known_scheme(address.scheme) && is_host(address.host) &&
                        (!address.has_port || proxy_port_number(address.port));
  if (readable) {
    return {};
  }
  return fail(AppError::other(fmt::format(
      "Proxy {} cannot be used. Write host:port or user:password@host:port, alone or after http://, https://, "
      "socks4://, socks4a://, socks5:// or socks5h://",
      mask_proxy_credentials(text))));
}

}  // namespace vd::app
