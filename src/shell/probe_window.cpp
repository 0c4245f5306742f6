/*
 * Lets engine threads drive the probe window and read cookies, though GTK and WebKit work only on
 * the main thread. Each request is packed with copies of its arguments, posted through
 * `await_on_main` and waited for up to `kShellWait`; a missing answer becomes an error, or none in
 * `find`. The wait cancels nothing: work that is already queued may still run after its caller got
 * the error. Window requests look the window up again on the main thread, and cookie reads answer
 * later from a WebKit callback.
 */
#include "shell/probe_window.h"

#include <chrono>

#include <libsoup/soup.h>

#include "engine/browser/media_hook.h"
#include "engine/browser/probe_window.h"
#include "shell/main_thread.h"

namespace vd::shell {

namespace {

using engine::browser::ProbeWindow;
using engine::browser::ShellAnswer;
using engine::browser::WebCookie;
using engine::browser::WebCookies;

// Long enough for a busy main loop, short enough that a hung one does not hold a download or the exit.
constexpr std::chrono::milliseconds kShellWait{10'000};
constexpr std::string_view kNoAnswer = "the shell did not answer";
constexpr std::string_view kWindowGone = "window browser-probe not found";

WebCookie to_web_cookie(SoupCookie* cookie) {
  // A `std::string` cannot be built from null, so a missing name or value becomes empty text,
  // while a missing domain or path stays absent.
  const auto text = [](const char* value) { return value != nullptr ? std::string(value) : std::string(); };
  const auto optional_text = [](const char* value) {
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  };
  // Null for a session cookie, which has no expiry time; `expires` then stays empty.
  GDateTime* expires = soup_cookie_get_expires(cookie);
  return {
      .name = text(soup_cookie_get_name(cookie)),
      .value = text(soup_cookie_get_value(cookie)),
      .domain = optional_text(soup_cookie_get_domain(cookie)),
      .path = optional_text(soup_cookie_get_path(cookie)),
      .secure = soup_cookie_get_secure(cookie) != FALSE,
      .http_only = soup_cookie_get_http_only(cookie) != FALSE,
      .expires = expires != nullptr ? std::optional<std::int64_t>(g_date_time_to_unix(expires)) : std::nullopt,
  };
}

using CookieAnswer = std::function<void(WebCookies)>;

// Takes the answer function back from the callback's user data and hands it the cookies or the error.
template <GList* (*Finish)(WebKitCookieManager*, GAsyncResult*, GError**)>
void cookies_read(GObject* manager, GAsyncResult* result, gpointer data) {
  // Owning the answer function here frees it on the error path and the success path alike.
  std::unique_ptr<CookieAnswer> answer(static_cast<CookieAnswer*>(data));
  GError* error = nullptr;
  GList* list = Finish(WEBKIT_COOKIE_MANAGER(manager), result, &error);
  if (error != nullptr) {
    std::string message = error->message;
    g_error_free(error);
    (*answer)(std::unexpected(std::move(message)));
    return;
  }
  std::vector<WebCookie> cookies;
  for (GList* item = list; item != nullptr; item = item->next) {
    cookies.push_back(to_web_cookie(static_cast<SoupCookie*>(item->data)));
  }
  // The finish call hands over the list and its cookies; both are freed once every cookie has been
  // copied.
  g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  (*answer)(std::move(cookies));
}

WebKitCookieManager* cookie_manager(Shell& shell) {
  WebKitWebContext* context = shell.web_context();
  // The context exists only once the application has been activated.
  if (context == nullptr) {
    return nullptr;
  }
  return webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(context));
}

// Reads the cookies that apply to `url`, or every cookie when there is none. Called on the main
// thread itself it gets no answer, because the WebKit callback needs the loop to turn first.
WebCookies read_cookies(Shell& shell, std::optional<std::string> url) {
  auto read = await_on_main<WebCookies>(kShellWait, [&shell, url = std::move(url)](CookieAnswer answer) {
    WebKitCookieManager* manager = cookie_manager(shell);
    if (manager == nullptr) {
      answer(std::unexpected(std::string("the shell has no web context")));
      return;
    }
    // The callback runs after this lambda has returned, so the answer function moves to the heap;
    // `cookies_read` takes it back and deletes it.
    auto* pending = new CookieAnswer(std::move(answer));
    if (url) {
      webkit_cookie_manager_get_cookies(manager, url->c_str(), nullptr,
                                        cookies_read<webkit_cookie_manager_get_cookies_finish>, pending);
    } else {
      webkit_cookie_manager_get_all_cookies(manager, nullptr,
                                            cookies_read<webkit_cookie_manager_get_all_cookies_finish>, pending);
    }
  });
  return read ? std::move(*read) : WebCookies(std::unexpected(std::string(kNoAnswer)));
}

}  // namespace

// `remote_pages` also makes the shell switch to the browser cache model while this window is open.
WindowConfig probe_window_config(std::string_view url) {
  return {
      .label = std::string(engine::browser::kProbeWindowLabel),
      .title = "Morlint Browser Probe",
      .url = std::string(url),
      .width = 1100,
      .height = 760,
      .remote_pages = true,
      .page_scripts = {std::string(engine::browser::probe_hook_script())},
  };
}

std::optional<ProbeWindow> ShellProbeWindow::find() {
  auto found = await_on_main<std::optional<ProbeWindow>>(kShellWait, [this](auto answer) {
    ShellWindow* window = shell_.window(engine::browser::kProbeWindowLabel);
    answer(window != nullptr ? std::optional<ProbeWindow>(window->id()) : std::nullopt);
  });
  // No window and no answer in time both come out as none.
  return found ? *found : std::nullopt;
}

ShellAnswer ShellProbeWindow::build(std::string_view url) {
  // The configuration is built on the calling thread and owns its text, so `url` need not outlive
  // a wait that times out.
  auto built = await_on_main<ShellAnswer>(kShellWait, [this, config = probe_window_config(url)](auto answer) {
    // Fails when the label is already in use or the shell has no web context yet.
    if (!shell_.open_window(config)) {
      answer(std::unexpected(std::string("window browser-probe could not be created")));
      return;
    }
    answer({});
  });
  return built ? *built : std::unexpected(std::string(kNoAnswer));
}

ShellAnswer ShellProbeWindow::on_window(ProbeWindow window, std::move_only_function<void(ShellWindow&)> act) {
  auto done = await_on_main<ShellAnswer>(kShellWait, [this, window, act = std::move(act)](auto answer) mutable {
    ShellWindow* found = shell_.window(engine::browser::kProbeWindowLabel);
    // The label alone is not enough: a probe window closed and reopened has the same label but
    // another id, so a handle to the earlier one is refused.
    if (found == nullptr || found->id() != window) {
      answer(std::unexpected(std::string(kWindowGone)));
      return;
    }
    act(*found);
    // Success means that `act` returned, not that a page finished loading or a script finished
    // running.
    answer({});
  });
  return done ? *done : std::unexpected(std::string(kNoAnswer));
}

ShellAnswer ShellProbeWindow::navigate(ProbeWindow window, std::string_view url) {
  // The text is copied because the queued work may run after the caller's view has expired.
  return on_window(window, [url = std::string(url)](ShellWindow& found) { found.load(url); });
}

ShellAnswer ShellProbeWindow::focus(ProbeWindow window) {
  return on_window(window, [](ShellWindow& found) { found.present(); });
}

ShellAnswer ShellProbeWindow::evaluate(ProbeWindow window, std::string_view script) {
  return on_window(window, [script = std::string(script)](ShellWindow& found) { found.evaluate(script); });
}

ShellAnswer ShellProbeWindow::close(ProbeWindow window) {
  return on_window(window, [this](ShellWindow& found) {
    const std::string label = found.label();  // the window goes while it closes
    shell_.close_window(label);
  });
}

WebCookies ShellProbeWindow::all_cookies() { return read_cookies(shell_, std::nullopt); }

WebCookies ShellProbeWindow::cookies_for_url(std::string_view url) { return read_cookies(shell_, std::string(url)); }

}  // namespace vd::shell
