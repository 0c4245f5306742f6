/*
 * Finds the proxy that downloads should use and the further addresses to try. Detection asks the
 * environment variables first and the desktop settings last, and gives what it finds a scheme when
 * it has none. A proxy on this machine must also accept a TCP connection before it is used. The
 * outcome sits in one static list, computed by the first call to shared_candidates and read by the
 * three public candidate functions, so a later change of the system settings goes unnoticed until
 * the process restarts.
 */
#include "app/proxy_detect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "app/logging.h"
#include "app/proxy_url.h"
#include "platform/ascii.h"
#include "platform/environment.h"
#include "platform/white_space.h"

namespace vd::app {

namespace {

// Budget of one whole connection test; a wait resumed after a signal does not start it anew.
constexpr std::chrono::milliseconds kConnectTimeout{400};

// The proxy of one pair of variables; an upper-case variable that is set but blank ends the pair.
std::optional<std::string> proxy_from_variables(const char* upper, const char* lower) {
  auto value = platform::env_text(upper);
  if (!value) {
    value = platform::env_text(lower);
  }
  if (!value || platform::trim_white_space(*value).empty()) {
    return std::nullopt;
  }
  return normalize_proxy_url(*value);
}

// Must run before the white-space trim: "host:80 \0" becomes "host:80 " here, and the caller's
// trim can then drop the space the NUL was hiding.
std::string_view strip_trailing_nuls(std::string_view text) {
  while (!text.empty() && text.back() == '\0') {
    text.remove_suffix(1);
  }
  return text;
}

// The https entry, else the http entry, of a "kind=address;..." list; the whole text when it has neither.
std::string_view choose_server_entry(std::string_view server) {
  if (server.find('=') == std::string_view::npos) {
    return server;
  }
  std::optional<std::string_view> https;
  std::optional<std::string_view> http;
  std::size_t start = 0;
  while (start <= server.size()) {
    auto end = server.find(';', start);
    if (end == std::string_view::npos) {
      end = server.size();
    }
    const auto part = platform::trim_white_space(server.substr(start, end - start));
    if (part.starts_with("https=")) {
      https = platform::trim_white_space(part.substr(6));
    } else if (part.starts_with("http=")) {
      http = platform::trim_white_space(part.substr(5));
    }
    start = end + 1;
  }
  // The choice is made only after the whole list is read, so "http=a:80;https=b:81" gives "b:81"
  // in either order. Of two entries of the same kind the later one counts.
  return https ? *https : http ? *http : server;
}

// Closes its descriptor on whichever path the owning function returns. Copying is deleted because
// two owners would close the same number twice, perhaps hitting a descriptor opened in between.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() { ::close(fd_); }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

// Tests whether something accepts connections on this port of 127.0.0.1. The socket is
// non-blocking so that poll, not connect, sets how long the test may wait.
bool connects_to_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  const FdCloser closer(fd);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return true;
  }
  if (errno != EINPROGRESS) {
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
  pollfd waiting{.fd = fd, .events = POLLOUT, .revents = 0};
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A negative time-out would make poll wait without end, so a deadline already passed becomes
    // 0, which only checks the state.
    const int ready = ::poll(&waiting, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready > 0) {
      break;
    }
    if (ready == 0 || errno != EINTR) {
      return false;
    }
  }
  int error = 0;
  socklen_t length = sizeof error;
  // Being ready only means that the attempt has ended; a refused connection wakes poll too, so
  // SO_ERROR decides.
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

std::vector<std::string> compute_system_proxy_candidates() {
  std::vector<std::string> list;
  const auto proxy = detect_system_proxy();
  if (!proxy) {
    return list;
  }
  if (!is_proxy_reachable(*proxy)) {
    log::warn(log::targets::kProxyDetect, "Ignoring unreachable system proxy {} (stale Windows setting?)",
              mask_proxy_credentials(*proxy));
    return list;
  }
  log::info(log::targets::kProxyDetect, "Detected system proxy for downloads: {}", mask_proxy_credentials(*proxy));
  push_unique(list, *proxy);
  for (auto& variant : proxy_scheme_variants(*proxy)) {
    push_unique(list, std::move(variant));
  }
  return list;
}

const std::vector<std::string>& shared_candidates() {
  // Callers that arrive while the first one computes wait for its result.
  static const std::vector<std::string> candidates = compute_system_proxy_candidates();
  return candidates;
}

}  // namespace

std::string normalize_proxy_url(std::string_view text) {
  const auto trimmed = platform::trim_white_space(text);
  if (trimmed.find("://") != std::string_view::npos) {
    return std::string(trimmed);
  }
  return "http://" + std::string(trimmed);
}

std::optional<std::string> proxy_from_internet_settings(const platform::InternetSettings& settings) {
  if (!settings.proxy_enable || *settings.proxy_enable == 0 || !settings.proxy_server) {
    return std::nullopt;
  }
  const auto server = platform::trim_white_space(strip_trailing_nuls(*settings.proxy_server));
  if (server.empty()) {
    return std::nullopt;
  }
  const auto chosen = choose_server_entry(server);
  if (chosen.empty()) {
    return std::nullopt;
  }
  return normalize_proxy_url(chosen);
}

std::optional<std::string> detect_system_proxy() {
  if (auto proxy = proxy_from_variables("HTTPS_PROXY", "https_proxy")) {
    return proxy;
  }
  if (auto proxy = proxy_from_variables("HTTP_PROXY", "http_proxy")) {
    return proxy;
  }
  return proxy_from_internet_settings(platform::read_desktop_proxy_settings());
}

// The scheme is compared in lower case, while the text after "://" is carried over unchanged, user
// information included. Other schemes, socks4 among them, have no variants.
std::vector<std::string> proxy_scheme_variants(std::string_view proxy) {
  const auto separator = proxy.find("://");
  if (separator == std::string_view::npos) {
    return {};
  }
  const auto scheme = platform::ascii_lower(proxy.substr(0, separator));
  const auto rest = std::string(proxy.substr(separator + 3));
  if (scheme == "http" || scheme == "https") {
    return {"socks5://" + rest, "socks5h://" + rest};
  }
  if (scheme == "socks" || scheme == "socks5" || scheme == "socks5h") {
    return {"http://" + rest};
  }
  return {};
}

bool is_proxy_reachable(std::string_view proxy) {
  const auto address = split_proxy_address(platform::trim_white_space(proxy));
  // Without a host or a port there is nothing to connect to, so the address passes untested.
  if (address.host.empty() || !address.has_port) {
    return true;
  }
  if (address.host != "127.0.0.1" && address.host != "localhost") {
    return true;
  }
  const auto port = proxy_port_number(address.port);
  // A local port such as 0 or 70000 yields no number and counts as unreachable without a socket
  // being opened.
  return port && connects_to_loopback(*port);
}

void push_unique(std::vector<std::string>& list, std::string text) {
  if (std::ranges::find(list, text) == list.end()) {
    list.push_back(std::move(text));
  }
}

std::vector<std::string> system_proxy_candidates() { return shared_candidates(); }

std::optional<std::string> system_proxy() {
  const auto& candidates = shared_candidates();
  if (candidates.empty()) {
    return std::nullopt;
  }
  return candidates.front();
}

std::vector<std::string> download_proxy_candidates() {
  // This is a copy, so the appended fallbacks never enter the shared list and are tested again on
  // the next call.
  auto list = shared_candidates();
  for (const auto fallback : kLocalFallbackProxies) {
    if (is_proxy_reachable(fallback)) {
      push_unique(list, std::string(fallback));
    }
  }
  return list;
}

}  // namespace vd::app
