#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/invoke_call.h"
#include "shell/gobject_ptr.h"
#include "shell/reply_pieces.h"

namespace vd::shell {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  // A window for outside pages (the Browser Probe): the script interface without event delivery, then
  // `page_scripts`, at the start of every frame of every http and https page it loads. It never loads a page of
  // the app scheme. A window whose `url` is our own page shows that page only: every navigation elsewhere is
  // refused.
  bool remote_pages = false;
  std::vector<std::string> page_scripts{};
};

class ShellWindow;

// What a window reports to the shell that owns it; called on the main thread.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual void on_bridge_message(ShellWindow& window, std::string message, platform::Responder responder) = 0;
  // The window manager's close request or the page's own (window.close(), WebDriver's Close Window).
  virtual void on_close_request(ShellWindow& window) = 0;
  // The window is gone; the host may destroy this object.
  virtual void on_destroyed(ShellWindow& window) = 0;
};

// One native window with its web view and its own user-content manager (so its bridge channel and scripts are
// its own). Main thread only.
class ShellWindow {
 public:
  ShellWindow(WindowHost& host, GtkApplication* application, WebKitWebContext* context,
              const WindowConfig& window_config, bool automation);
  // The signal handlers hold `this`.
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;
  ~ShellWindow();

  [[nodiscard]] const std::string& label() const { return label_; }
  [[nodiscard]] bool remote_pages() const { return remote_pages_; }
  // Built on our own page, which it never leaves.
  [[nodiscard]] bool own_page() const { return own_page_; }
  // Unique in the process: a window built later under the same label has another id.
  [[nodiscard]] std::uint64_t id() const { return id_; }
  [[nodiscard]] WebKitWebView* web_view() const { return view_; }
  [[nodiscard]] GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  // Address of the document now shown (the last committed load), the base of every access check.
  [[nodiscard]] const std::string& page_uri() const { return page_uri_; }

  void subscribe(std::string event) { subscriptions_.insert(std::move(event)); }
  [[nodiscard]] bool subscribed(std::string_view event) const { return subscriptions_.contains(std::string(event)); }

  void load(const std::string& url);
  void present();
  // Runs `script` in the current page without waiting for it.
  void evaluate(const std::string& script);
  // Destroys the native window without a close request.
  void destroy();

 private:
  static void on_script_message(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                                gpointer self);
  static gboolean on_delete_event(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_view_close(WebKitWebView* view, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  [[nodiscard]] bool may_navigate_to(std::string_view uri) const;
  // Answers the page's request for the next piece of a long reply; false for any other message.
  bool answer_piece_request(const std::string& text, JSCValue* message, WebKitScriptMessageReply* reply);

  WindowHost& host_;
  std::string label_;
  bool remote_pages_;
  bool own_page_;
  std::uint64_t id_;
  GObjectPtr<WebKitUserContentManager> content_manager_;
  GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
  WebKitWebView* view_ = nullptr;  // owned by window_
  std::string page_uri_;
  std::set<std::string> subscriptions_;
  // Shared with the answers still on their way, which may outlive the window.
  std::shared_ptr<ReplyPieces> reply_pieces_ = std::make_shared<ReplyPieces>();
};

}  // namespace vd::shell
