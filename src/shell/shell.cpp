/*
 * Runs the GTK application and owns its windows, keyed by label, and the web context they share.
 * `run` blocks in the main loop; activation creates the context, opens the configured windows, and
 * then calls the run-event and setup handlers. Messages and close requests from windows go
 * straight to the bridge or to `close`, unless the shell is holding: then they queue in `held_`
 * until `release` replays them in order. Window and queue state is touched on the main thread
 * only, so `exit` and `release` post themselves there.
 */
#include "shell/shell.h"

#include <algorithm>
#include <cassert>
#include <system_error>
#include <utility>

#include "shell/glib_log.h"
#include "shell/main_thread.h"
#include "shell/page_scheme.h"

namespace vd::shell {

Shell::Shell(ShellConfig config)
    : config_(std::move(config)),
      bridge_(config_.access, [this](const std::function<void(ShellWindow&)>& visit) {
        for (auto& [label, window] : windows_) {
          visit(*window);
        }
      }) {
  set_main_thread();
}

// Windows hold references to this shell as their host, so they go before its other members.
Shell::~Shell() { windows_.clear(); }

std::expected<void, std::string> Shell::open_display() {
  assert(on_main_thread());
  // Comes before GTK starts so that its start-up messages reach the application's log too.
  route_glib_log();
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected("cannot open the display");
  }
  return {};
}

std::expected<int, std::string> Shell::run() {
  if (auto display = open_display(); !display) {
    return std::unexpected(std::move(display).error());
  }
  // Non-unique, so a second start runs on its own instead of activating the first process.
  application_.reset(gtk_application_new(config_.application_id.c_str(), G_APPLICATION_NON_UNIQUE));
  g_signal_connect(application_.get(), "activate", G_CALLBACK(on_activate), this);
  set_main_loop_running(true);
  const int status = g_application_run(G_APPLICATION(application_.get()), 0, nullptr);
  // From here on work still queued by other threads is dropped. The Exit handler therefore runs
  // with the loop stopped but the windows still present.
  set_main_loop_running(false);
  if (run_events_) {
    run_events_(*this, RunEvent::Exit);
  }
  windows_.clear();
  // `g_application_quit` takes no status, so the one given to `exit` is kept aside and wins over
  // GTK's.
  return exit_asked_ ? exit_status_ : status;
}

void Shell::create_context() {
  const auto base = config_.data_dir / "webview";
  std::error_code ignored;
  // A failure here does not stop start-up.
  std::filesystem::create_directories(base, ignored);
  GObjectPtr<WebKitWebsiteDataManager> data(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", (base / "data").c_str(),
                   "base-cache-directory", (base / "cache").c_str(), nullptr)));
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data.get()),
                                               (base / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  choose_cache_model(false);
  register_page_scheme(context_.get(), [this](WebKitWebView* view) { return serves_page_to(view); });
  if (config_.automation) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

// Our own page alone needs no memory cache; a window that browses outside pages gets the browser's.
void Shell::choose_cache_model(bool opening_browser) {
  // The window being opened is not in the map yet, so its kind comes in as a parameter.
  const bool browsing = opening_browser || std::ranges::any_of(windows_, [](const auto& entry) {
                          return entry.second->remote_pages();
                        });
  webkit_web_context_set_cache_model(context_.get(),
                                     browsing ? WEBKIT_CACHE_MODEL_WEB_BROWSER : WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

// The view must belong to a window meant for our page and also show it now; a view that has moved
// to an outside address is refused.
bool Shell::serves_page_to(WebKitWebView* view) const {
  return std::ranges::any_of(windows_, [view](const auto& entry) {
    const ShellWindow& window = *entry.second;
    if (window.web_view() != view || !window.own_page()) {
      return false;
    }
    // Before its first load commits the view has no address of its own yet.
    const char* shown = webkit_web_view_get_uri(view);
    return shown == nullptr || *shown == '\0' || is_page_address(shown);
  });
}

void Shell::on_activate(GtkApplication* /*application*/, gpointer self) {
  auto& shell = *static_cast<Shell*>(self);
  // Activation can come more than once; an existing context shows that the set-up below was done.
  // The context must come first, since `open_window` refuses without it.
  if (shell.context_) {
    return;
  }
  shell.create_context();
  for (const auto& window_config : shell.config_.windows) {
    shell.open_window(window_config);
  }
  if (shell.run_events_) {
    shell.run_events_(shell, RunEvent::Ready);
  }
  if (shell.setup_) {
    shell.setup_(shell);
  }
}

void Shell::on_automation_started(WebKitWebContext* /*context*/, WebKitAutomationSession* session, gpointer self) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

WebKitWebView* Shell::on_automation_create_view(WebKitAutomationSession* /*session*/, gpointer self) {
  auto& shell = *static_cast<Shell*>(self);
  // The driver gets the application's first window; the application opens no others for it.
  if (shell.config_.windows.empty()) {
    return nullptr;
  }
  // Looked up by label because the first window may have been closed since.
  ShellWindow* first = shell.window(shell.config_.windows.front().label);
  return first != nullptr ? first->web_view() : nullptr;
}

void Shell::exit(int status) {
  run_on_main([this, status] {
    exit_status_ = status;
    exit_asked_ = true;
    if (application_) {
      g_application_quit(G_APPLICATION(application_.get()));
    }
  });
}

bool Shell::open_window(const WindowConfig& window_config) {
  assert(on_main_thread());
  if (!context_ || windows_.contains(window_config.label)) {
    return false;
  }
  // Set before the window is built, so its web view starts under the right model.
  choose_cache_model(window_config.remote_pages);
  windows_.emplace(window_config.label,
                   std::make_unique<ShellWindow>(static_cast<WindowHost&>(*this), application_.get(), context_.get(),
                                                 window_config, config_.automation));
  return true;
}

bool Shell::close_window(std::string_view label) {
  assert(on_main_thread());
  ShellWindow* target = window(label);
  if (target == nullptr) {
    return false;
  }
  close(*target);
  return true;
}

void Shell::hold() {
  assert(on_main_thread());
  holding_ = true;
}

// Ends the hold and replays what was queued, oldest first.
void Shell::release() {
  run_on_main([this] {
    holding_ = false;
    // The queue is moved out before it runs, because the work may start a new hold and append to
    // `held_` while this loop is walking it.
    auto held = std::exchange(held_, {});
    for (auto& work : held) {
      work();
    }
  });
}

// Queues work under the window's label, id and page instead of its address, as the window may be
// gone by the release. With `same_page` a navigation also voids it: a message sent from page A is
// dropped if the window shows page B by then, while a close request still counts.
void Shell::defer(ShellWindow& window, bool same_page, std::move_only_function<void(ShellWindow&)> work) {
  held_.emplace_back([this, label = window.label(), id = window.id(), page = window.page_uri(), same_page,
                      work = std::move(work)]() mutable {
    // A window that now shows another page is not the sender any more; a dropped call still settles.
    ShellWindow* still = this->window(label);
    if (still != nullptr && still->id() == id && (!same_page || still->page_uri() == page)) {
      work(*still);
    }
  });
}

ShellWindow* Shell::window(std::string_view label) {
  assert(on_main_thread());
  const auto found = windows_.find(label);
  return found != windows_.end() ? found->second.get() : nullptr;
}

void Shell::on_bridge_message(ShellWindow& window, std::string message, platform::Responder responder) {
  if (holding_) {
    defer(window, true,
          [this, message = std::move(message), responder = std::move(responder)](ShellWindow& sender) mutable {
            bridge_.handle(sender, message, std::move(responder));
          });
    return;
  }
  bridge_.handle(window, message, std::move(responder));
}

void Shell::on_close_request(ShellWindow& window) {
  if (holding_) {
    defer(window, false, [this](ShellWindow& closing) { close(closing); });
    return;
  }
  close(window);
}

void Shell::close(ShellWindow& window) {
  // The label is copied and the window looked up again because the event handler may itself have
  // closed it, leaving `window` dangling.
  const std::string label = window.label();
  if (window_events_) {
    window_events_(*this, label, WindowEvent::CloseRequested);
  }
  if (ShellWindow* still_open = this->window(label)) {
    still_open->destroy();
  }
}

// Tells the handler while the window is still in the map, then erases it, which deletes the
// object; `window` must not be used after that.
void Shell::on_destroyed(ShellWindow& window) {
  const std::string label = window.label();
  if (window_events_) {
    window_events_(*this, label, WindowEvent::Destroyed);
  }
  windows_.erase(label);
  // With the window out of the map, closing the last browsing one returns to the small cache
  // model.
  choose_cache_model(false);
}

}  // namespace vd::shell
