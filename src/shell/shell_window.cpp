/*
 * Builds a GTK window around a WebKit view and turns their signals into calls on the WindowHost.
 * The constructor settles which pages the window may show, installs the matching scripts, connects
 * the handlers with `this` as their data and then starts the first load. Page messages go to the
 * host, except requests for the next piece of a long reply, which are answered here. Close
 * requests are only reported, and the window stays until it is destroyed. Each committed load
 * resets the page address and the subscriptions.
 */
#include "shell/shell_window.h"

#include <atomic>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/automation_repaint.h"
#include "shell/bridge_script.h"
#include "shell/page_scheme.h"
#include "shell/script_reply.h"

namespace vd::shell {

namespace {

// Incremented before use, so the first window gets id 1 and 0 belongs to no window.
std::atomic<std::uint64_t> last_window_id{0};

// Our own page never navigates, so it keeps no back-forward cache, and it paints on the CPU: accelerated
// compositing costs its web process more than half its memory for a page that draws little. Views made without
// settings of their own share one default object, which the outside pages keep.
GObjectPtr<WebKitSettings> local_page_settings() {
  return GObjectPtr<WebKitSettings>(webkit_settings_new_with_settings(
      "enable-page-cache", FALSE, "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr));
}

}  // namespace

ShellWindow::ShellWindow(WindowHost& host, GtkApplication* application, WebKitWebContext* context,
                         const WindowConfig& window_config, bool automation)
    : host_(host),
      label_(window_config.label),
      remote_pages_(window_config.remote_pages),
      own_page_(!window_config.remote_pages && is_page_address(window_config.url)),
      id_(++last_window_id),
      content_manager_(webkit_user_content_manager_new()) {
  // The scripts go into the content manager before the view exists, so the first page loaded
  // already has them.
  if (window_config.remote_pages) {
    install_remote_page_interface(content_manager_.get(), window_config.page_scripts);
  } else {
    install_page_interface(content_manager_.get());
    if (automation) {
      install_automation_repaint(content_manager_.get());
    }
  }
  g_signal_connect(content_manager_.get(),
                   ("script-message-with-reply-received::" + std::string(kBridgeChannel)).c_str(),
                   G_CALLBACK(on_script_message), this);

  // These properties can be set only while the view is being constructed.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content_manager_.get(), "is-controlled-by-automation", automation, nullptr));
  if (!remote_pages_) {
    // The view takes its own reference, so the temporary pointer may drop its one at the end of
    // this statement.
    webkit_web_view_set_settings(view_, local_page_settings().get());
  }
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);

  window_ = gtk_application_window_new(application);
  gtk_window_set_title(GTK_WINDOW(window_), window_config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), window_config.width, window_config.height);
  // One side is enough: 400 by 0 asks for a width of at least 400 and leaves the height as small
  // as GTK allows.
  if (window_config.min_width > 0 || window_config.min_height > 0) {
    gtk_widget_set_size_request(window_, window_config.min_width, window_config.min_height);
  }
  // The view now belongs to the window and is destroyed with it.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  gtk_widget_show_all(window_);
  // Comes last, when every handler is connected, so no signal of the first load is missed.
  load(window_config.url);
}

// Handlers are cut off before the widget is destroyed, so on_destroy cannot report a
// half-destroyed object to the host. If on_destroy has already run, window_ is null and only the
// content manager is left to disconnect.
ShellWindow::~ShellWindow() {
  g_signal_handlers_disconnect_by_data(content_manager_.get(), this);
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
  }
}

void ShellWindow::load(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }

void ShellWindow::present() {
  if (window_ != nullptr) {
    gtk_window_present(GTK_WINDOW(window_));
  }
}

void ShellWindow::evaluate(const std::string& script) {
  if (view_ == nullptr) {
    return;
  }
  // A length of -1 makes WebKit read up to the first null byte. With no callback given, the
  // script's result and errors are dropped.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void ShellWindow::destroy() {
  if (window_ != nullptr) {
    // on_destroy runs inside this call and the host may delete this object there, so no member may
    // be touched afterwards.
    gtk_widget_destroy(window_);
  }
}

void ShellWindow::on_script_message(WebKitUserContentManager* /*manager*/, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer self) {
  auto& window = *static_cast<ShellWindow*>(self);
  std::string text;
  // A message that is not a string leaves the text empty and still reaches the host, which has to
  // answer it.
  if (jsc_value_is_string(message)) {
    char* raw = jsc_value_to_string(message);
    text = raw;
    g_free(raw);
  }
  if (window.answer_piece_request(text, message, reply)) {
    return;
  }
  window.host_.on_bridge_message(window, std::move(text),
                                 script_reply_responder(reply, message, window.reply_pieces_));
}

bool ShellWindow::answer_piece_request(const std::string& text, JSCValue* message, WebKitScriptMessageReply* reply) {
  // The prefix is compared byte for byte, so "kind" must come first and without spaces; any other
  // order goes to the host as an ordinary message.
  if (!text.starts_with(R"({"kind":"piece",)")) {
    return false;
  }
  // Parsing throws nothing: broken text gives a value that is no object, so `key` becomes end()
  // and the page gets the error below. A key of 7 asks for the next piece of reply 7, while -1 or
  // a quoted "7" also ends in the error.
  const auto request = nlohmann::json::parse(text, nullptr, false);
  const auto key = request.is_object() ? request.find("key") : request.end();
  const auto piece = key != request.end() && key->is_number_unsigned()
                         ? reply_pieces_->next(key->get<std::uint64_t>())
                         : std::nullopt;
  if (!piece) {
    webkit_script_message_reply_return_error_message(reply, "The rest of the reply is no longer kept");
    return true;
  }
  return_ascii(reply, jsc_value_get_context(message), *piece);
  return true;
}

gboolean ShellWindow::on_delete_event(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer self) {
  auto& window = *static_cast<ShellWindow*>(self);
  window.host_.on_close_request(window);
  // TRUE keeps GTK from destroying the window itself. `window` is not used here, since the host
  // may have deleted it by now.
  return TRUE;
}

void ShellWindow::on_view_close(WebKitWebView* /*view*/, gpointer self) {
  auto& window = *static_cast<ShellWindow*>(self);
  window.host_.on_close_request(window);
}

void ShellWindow::on_destroy(GtkWidget* /*widget*/, gpointer self) {
  auto& window = *static_cast<ShellWindow*>(self);
  // The order matters: disconnecting needs both pointers, and they must be null before the host
  // hears of it. A destructor run from on_destroyed then finds window_ null and does not destroy
  // the widget again, which is also why that call comes last.
  g_signal_handlers_disconnect_by_data(window.view_, self);
  g_signal_handlers_disconnect_by_data(window.window_, self);
  window.window_ = nullptr;
  window.view_ = nullptr;
  window.host_.on_destroyed(window);
}

void ShellWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  // Until the commit the old document is still shown, so its address and subscriptions stay in
  // force.
  if (event != WEBKIT_LOAD_COMMITTED) {
    return;
  }
  auto& window = *static_cast<ShellWindow*>(self);
  const char* uri = webkit_web_view_get_uri(view);
  window.page_uri_ = uri != nullptr ? uri : "";
  window.subscriptions_.clear();
}

// A link dropped on the window, a page script or a redirect: whatever starts a navigation meets this check.
gboolean ShellWindow::on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    return FALSE;
  }
  const auto& window = *static_cast<ShellWindow*>(self);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (window.may_navigate_to(uri != nullptr ? uri : "")) {
    // FALSE leaves the decision to WebKit's default handling.
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

bool ShellWindow::may_navigate_to(std::string_view uri) const {
  // A window built with remote_pages false on an address other than our own page has own_page_
  // false too, so it falls under the second rule and cannot reach the app scheme.
  return own_page_ ? is_page_address(uri) : !is_page_scheme(uri);
}

GtkWidget* ShellWindow::on_create(WebKitWebView* /*view*/, WebKitNavigationAction* /*action*/, gpointer /*self*/) {
  // Pages open no windows of their own; external links go through the opener.
  return nullptr;
}

}  // namespace vd::shell
