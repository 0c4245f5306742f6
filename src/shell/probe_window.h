#pragma once

#include <string>
#include <string_view>

#include "engine/browser/probe_web_view.h"
#include "shell/shell.h"
#include "shell/shell_window.h"

namespace vd::shell {

// How the Browser Probe window is built: title, size, and the hook script after the script interface in every
// http and https document it loads.
[[nodiscard]] WindowConfig probe_window_config(std::string_view url);

// The Browser Probe window over the shell: every request is posted to the main thread and waited for a bounded
// time. Holds the shell by reference; the shell outlives every task that uses this object.
class ShellProbeWindow final : public engine::browser::ProbeWebView {
 public:
  explicit ShellProbeWindow(Shell& shell) : shell_(shell) {}

  std::optional<engine::browser::ProbeWindow> find() override;
  engine::browser::ShellAnswer build(std::string_view url) override;
  engine::browser::ShellAnswer navigate(engine::browser::ProbeWindow window, std::string_view url) override;
  engine::browser::ShellAnswer focus(engine::browser::ProbeWindow window) override;
  engine::browser::ShellAnswer evaluate(engine::browser::ProbeWindow window, std::string_view script) override;
  engine::browser::ShellAnswer close(engine::browser::ProbeWindow window) override;
  engine::browser::WebCookies all_cookies() override;
  engine::browser::WebCookies cookies_for_url(std::string_view url) override;

 private:
  // Runs `act` on the probe window that `window` names; an error when it is gone.
  engine::browser::ShellAnswer on_window(engine::browser::ProbeWindow window,
                                         std::move_only_function<void(ShellWindow&)> act);

  Shell& shell_;
};

}  // namespace vd::shell
