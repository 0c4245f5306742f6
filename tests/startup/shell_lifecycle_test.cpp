/*
 * Runs a real shell with two windows and checks the order of its events: ready, close and
 * destroyed for each window, then exit. Since run() blocks the main thread until the loop ends,
 * each test puts its actions in the setup hook, directly or on a thread started there. The event
 * handlers append to one list, which the tests compare as a whole after run() has returned. One
 * test looks at web settings and the cache model instead.
 */
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "startup/access_lists.h"
#include "support/shell/page_runner.h"
#include "shell/main_thread.h"
#include "shell/shell.h"
#include "support/temp_dir.h"

namespace vd::shell {
namespace {

std::string name(WindowEvent event) { return event == WindowEvent::CloseRequested ? "close" : "destroyed"; }

// From a thread other than the main thread.
void wait_until_closed(Shell& shell, std::string_view label, std::string_view why) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The lookup gives null once the window is gone. Waiting like this on the main thread would
  // block the very loop that has to carry out the close.
  while (call_on_main([&shell, label] { return shell.window(label) != nullptr; })) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << why;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class ShellLifecycleTest : public ::testing::Test {
 protected:
  // The second window shows a blank page and bears the probe's label, so closing one window and
  // ending the application can be observed apart.
  ShellLifecycleTest()
      : shell_(ShellConfig{
            .application_id = "com.strevo.VideoDownloader.Tests",
            .data_dir = data_.path(),
            .automation = false,
            .access = startup::make_access_list(),
            .windows = {{.label = "main", .title = "main", .url = "app://localhost/index.html"},
                        {.label = "browser-probe", .title = "probe", .url = "about:blank"}},
        }) {
    // Recorded as label and event, such as `browser-probe close`, so one list shows the order
    // across windows.
    shell_.set_window_event_handler([this](Shell&, std::string_view label, WindowEvent event) {
      seen_.push_back(std::string(label) + " " + name(event));
    });
    shell_.set_run_event_handler([this](Shell& shell, RunEvent event) {
      seen_.push_back(event == RunEvent::Ready ? "ready" : "exit");
      if (event == RunEvent::Exit) {
        // Sampled during the exit event, as the test can only look after run() has returned.
        windows_at_exit_ = shell.window("main") != nullptr;
      }
    });
  }

  // Declared ahead of the shell, whose configuration reads its path during construction.
  test::TempDir data_;
  Shell shell_;
  std::vector<std::string> seen_;  // main thread only
  bool windows_at_exit_ = false;
};

// Closes one window from its page and the other from the shell; closing the last one ends the loop
// with status 0.
TEST_F(ShellLifecycleTest, ClosingEveryWindowEndsTheLoopThroughOneClosePath) {
  std::thread driver;
  shell_.set_setup_hook([&](Shell& shell) {
    driver = std::thread([&shell] {
      // The page's own close request and the shell's close request take the same path.
      EXPECT_EQ(test::run_in_page(shell, "browser-probe", "window.close(); return true;"), R"({"value":true})");
      wait_until_closed(shell, "browser-probe", "the page's close request was not honoured");
      call_on_main([&shell] { return shell.close_window("main"); });
    });
  });
  const auto status = shell_.run();
  // The thread uses locals and the shell by reference, so it is joined before the assertions that
  // can leave the test early.
  driver.join();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(seen_, (std::vector<std::string>{"ready", "browser-probe close", "browser-probe destroyed", "main close",
                                             "main destroyed", "exit"}));
}

TEST_F(ShellLifecycleTest, AHeldCloseRequestIsHandledOnRelease) {
  std::thread driver;
  shell_.set_setup_hook([&](Shell& shell) {
    // Held from the setup hook, before the driver thread exists, so the page's request cannot slip
    // through first.
    shell.hold();
    driver = std::thread([&shell, this] {
      EXPECT_EQ(test::run_in_page(shell, "browser-probe", "window.close(); return true;"), R"({"value":true})");
      // Time enough for the request to arrive; while held it is not handled.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      call_on_main([this, &shell] {
        // Noted in the same main-thread step and ahead of release(), so the marker precedes the
        // close events even if the release handles the request at once.
        seen_.push_back("release");
        shell.release();
        return true;
      });
      wait_until_closed(shell, "browser-probe", "the held close request was lost");
      call_on_main([&shell] { return shell.close_window("main"); });
    });
  });
  const auto status = shell_.run();
  driver.join();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(seen_, (std::vector<std::string>{"ready", "release", "browser-probe close", "browser-probe destroyed",
                                             "main close", "main destroyed", "exit"}));
}

// Runs entirely in the setup hook, on the main thread, and can therefore use the web views without
// call_on_main.
TEST_F(ShellLifecycleTest, OnlyOurOwnPageGetsTheSinglePageSettings) {
  shell_.set_setup_hook([](Shell& shell) {
    EXPECT_EQ(webkit_web_context_get_cache_model(shell.web_context()), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // `remote_pages` is the switch under test: it gives this window browser-like settings and
    // raises the cache model that all windows of the context share.
    ASSERT_TRUE(shell.open_window(
        {.label = "outside", .title = "outside", .url = "about:blank", .remote_pages = true}));
    WebKitSettings* own = webkit_web_view_get_settings(shell.window("main")->web_view());
    WebKitSettings* outside = webkit_web_view_get_settings(shell.window("outside")->web_view());
    EXPECT_FALSE(webkit_settings_get_enable_page_cache(own));
    EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(own), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    EXPECT_TRUE(webkit_settings_get_enable_page_cache(outside));
    EXPECT_NE(webkit_settings_get_hardware_acceleration_policy(outside), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The memory cache is the browser's while a window browses outside pages, and none without one.
    EXPECT_EQ(webkit_web_context_get_cache_model(shell.web_context()), WEBKIT_CACHE_MODEL_WEB_BROWSER);
    shell.close_window("outside");
    // The model falls back as soon as the last window with outside pages is closed, although two
    // other windows are still open.
    EXPECT_EQ(webkit_web_context_get_cache_model(shell.web_context()), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // With both configured windows closed as well, run() can return.
    shell.close_window("browser-probe");
    shell.close_window("main");
  });
  const auto status = shell_.run();
  ASSERT_TRUE(status.has_value());
}

TEST_F(ShellLifecycleTest, ExitEndsTheLoopWithItsStatusAndNoCloseRequest) {
  // Called from a thread that is not the main thread. The status 3 must come back from run(), and
  // the windows get neither close nor destroyed events before the exit event.
  shell_.set_setup_hook([](Shell& shell) { std::thread([&shell] { shell.exit(3); }).detach(); });
  const auto status = shell_.run();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 3);
  EXPECT_EQ(seen_, (std::vector<std::string>{"ready", "exit"}));
  EXPECT_TRUE(windows_at_exit_) << "the windows are still there when the exit steps run";
}

}  // namespace
}  // namespace vd::shell
