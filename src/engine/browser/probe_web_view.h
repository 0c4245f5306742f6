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
using ShellAnswer = std::expected<void, std::string>;

// One Browser Probe window as the shell built it. A window built later gets another handle, so a follow-up that
// kept the handle of a closed window reaches nothing.
using ProbeWindow = std::uint64_t;

// The Browser Probe window (`browser-probe`) as the engine reaches it; the shell implements it over its window
// found by label. Every call may run on any thread but the shell's main thread (closing may also run there), and
// waits a bounded time for the shell's answer; once the shell's loop has ended every call fails at once. Errors
// are the shell's own texts.
class ProbeWebView {
 public:
  virtual ~ProbeWebView() = default;

  // The window that exists now.
  [[nodiscard]] virtual std::optional<ProbeWindow> find() = 0;
  [[nodiscard]] bool exists() { return find().has_value(); }
  // Builds the window on `url` (an http or https page) with the hook script in every document it loads.
  [[nodiscard]] virtual ShellAnswer build(std::string_view url) = 0;
  [[nodiscard]] virtual ShellAnswer navigate(ProbeWindow window, std::string_view url) = 0;
  // Brings the window to the front.
  [[nodiscard]] virtual ShellAnswer focus(ProbeWindow window) = 0;
  // Evaluates `script` in the window's current page, without waiting for what it does.
  [[nodiscard]] virtual ShellAnswer evaluate(ProbeWindow window, std::string_view script) = 0;
  [[nodiscard]] virtual ShellAnswer close(ProbeWindow window) = 0;
  // All cookies of the window's web view.
  [[nodiscard]] virtual WebCookies all_cookies() = 0;
  // The cookies that the web view would send to `url`.
  [[nodiscard]] virtual WebCookies cookies_for_url(std::string_view url) = 0;
};

}  // namespace vd::engine::browser
