#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd::engine::browser {

// A cookie as the probe window's web view reports it.
struct WebCookie {
  std::string name;
  std::string value;
  std::optional<std::string> domain;
  std::optional<std::string> path;
  std::optional<bool> secure;
  std::optional<bool> http_only;
  // Seconds since the Unix epoch; none for a cookie that ends with the browser session.
  std::optional<std::int64_t> expires;
};

using WebCookies = std::expected<std::vector<WebCookie>, std::string>;

// The Browser Probe window (`browser-probe`) as the engine reaches it; the shell implements it over its window
// found by label. Every call may run on any thread but the shell's main thread, and blocks until the shell has
// answered; errors are the shell's own texts.
class ProbeWebView {
 public:
  virtual ~ProbeWebView() = default;

  // Whether the window exists now.
  [[nodiscard]] virtual bool exists() = 0;
  // Evaluates `script` in the window's current page, without waiting for what it does.
  [[nodiscard]] virtual std::expected<void, std::string> evaluate(std::string_view script) = 0;
  // All cookies of the window's web view.
  [[nodiscard]] virtual WebCookies all_cookies() = 0;
  // The cookies that the web view would send to `url`.
  [[nodiscard]] virtual WebCookies cookies_for_url(std::string_view url) = 0;
};

}  // namespace vd::engine::browser
