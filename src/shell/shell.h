#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/access_list.h"
#include "shell/bridge.h"
#include "shell/gobject_ptr.h"
#include "shell/shell_window.h"

namespace vd::shell {

enum class WindowEvent { CloseRequested, Destroyed };
enum class RunEvent { Ready, Exit };

struct ShellConfig {
  std::string application_id;
  // Local storage, cookies and caches of every web view live here and survive restarts.
  std::filesystem::path data_dir;
  // Lets WebKit's automation drive the windows (WebDriver); tests only.
  bool automation = false;
  AccessList access;
  // Created and shown, in this order, before the setup hook runs.
  std::vector<WindowConfig> windows;
};

// The native application: a GtkApplication on the main thread, one web context with persistent data and the
// app scheme, the windows and their bridge. The thread that creates it is the main thread; everything is
// main-thread only unless marked otherwise.
class Shell final : private WindowHost {
 public:
  using SetupHook = std::function<void(Shell&)>;
  using WindowEventHandler = std::function<void(Shell&, std::string_view label, WindowEvent event)>;
  using RunEventHandler = std::function<void(Shell&, RunEvent event)>;

  explicit Shell(ShellConfig config);
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  ~Shell() override;

  void set_setup_hook(SetupHook hook) { setup_ = std::move(hook); }
  void set_window_event_handler(WindowEventHandler handler) { window_events_ = std::move(handler); }
  void set_run_event_handler(RunEventHandler handler) { run_events_ = std::move(handler); }
  void set_dispatcher(Bridge::Dispatcher dispatcher) { bridge_.set_dispatcher(std::move(dispatcher)); }
  void listen(std::string event, Bridge::Listener listener) { bridge_.listen(std::move(event), std::move(listener)); }

  // Opens the display unless it is open already; why not, when it cannot be opened.
  std::expected<void, std::string> open_display();

  // Opens the display, runs the event loop until the last window has closed or exit() was asked for, then hands
  // RunEvent::Exit to the run-event handler. Gives the exit status, or why the application could not be built
  // (no display).
  std::expected<int, std::string> run();

  // Any thread.
  void emit(std::string event, std::string payload_json) { bridge_.emit(std::move(event), std::move(payload_json)); }
  void exit(int status);

  // From hold() to release() the windows' calls and close requests wait; release() then takes them in the order
  // they came. The windows draw and their pages load meanwhile. hold() on the main thread, release() from any.
  void hold();
  void release();

  // Windows, found by label.
  bool open_window(const WindowConfig& window_config);
  // Takes the close path of a close request: the window-event handler runs, then the window goes.
  bool close_window(std::string_view label);
  [[nodiscard]] ShellWindow* window(std::string_view label);
  // The one web context of every window: its cookies are the windows' cookies.
  [[nodiscard]] WebKitWebContext* web_context() const { return context_.get(); }

 private:
  static void on_activate(GtkApplication* application, gpointer self);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession* session, gpointer self);

  void create_context();
  // Whether a request of the app scheme from `view` is answered: only the view of a window on our own page.
  [[nodiscard]] bool serves_page_to(WebKitWebView* view) const;
  // `opening_browser`: a window for outside pages is about to open.
  void choose_cache_model(bool opening_browser);
  void on_bridge_message(ShellWindow& window, std::string message, platform::Responder responder) override;
  void on_close_request(ShellWindow& window) override;
  void on_destroyed(ShellWindow& window) override;
  void close(ShellWindow& window);
  // Runs `work` with the window on release() if the window is still there and, for a page's call, still shows
  // the page that made it.
  void defer(ShellWindow& window, bool same_page, std::move_only_function<void(ShellWindow&)> work);

  ShellConfig config_;
  Bridge bridge_;
  SetupHook setup_;
  WindowEventHandler window_events_;
  RunEventHandler run_events_;
  GObjectPtr<GtkApplication> application_;
  GObjectPtr<WebKitWebContext> context_;
  std::map<std::string, std::unique_ptr<ShellWindow>, std::less<>> windows_;
  int exit_status_ = 0;
  bool exit_asked_ = false;
  bool holding_ = false;
  std::vector<std::move_only_function<void()>> held_;
};

}  // namespace vd::shell
