/*
 * Writes to GLib's log under several domains and checks which lines reach the application's log,
 * and with what level and layer.
 */
#include "shell/glib_log.h"

#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace vd::shell {
namespace {

TEST(GlibLog, ShellMessagesPassFromWarnUnderTheirLayer) {
  test::LogCapture captured;
  route_glib_log();
  g_log("Gtk", G_LOG_LEVEL_WARNING, "no theme %d", 3);
  g_log("Gtk", G_LOG_LEVEL_MESSAGE, "chatty");
  g_log("WebKit", G_LOG_LEVEL_CRITICAL, "assertion failed");
  g_log("GLib-GIO", G_LOG_LEVEL_WARNING, "no proxy resolver");
  g_log("Gdk", G_LOG_LEVEL_DEBUG, "frame clock");
  // The Gtk message and the Gdk debug line are dropped for their level. GLib-GIO belongs to
  // neither windowing nor the web view and falls under plain shell.
  EXPECT_EQ(captured.lines(), (std::vector<std::string>{"[WARN][shell::windowing] Gtk: no theme 3",
                                                        "[ERROR][shell::webview] WebKit: assertion failed",
                                                        "[WARN][shell] GLib-GIO: no proxy resolver"}));
}

}  // namespace
}  // namespace vd::shell
