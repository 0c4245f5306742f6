/*
 * Runs the probe window's life against a fake view: opening or navigating, the follow-up that
 * waits, reinjects the hook and exports cookies, and the rescan loop after it. The follow-up and
 * loop run as tasks on the runtime, so tests poll for progress and then shut the runtime down
 * before checking final counts. The generation in the shared monitor ties it together: a follow-up
 * or a close raises it, and a loop holding an older value ends. Shortened timings keep the
 * sequence intact while making it quick.
 */
#include "engine/browser/probe_window.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/browser/media_hook.h"
#include "app/logging.h"
#include "engine/browser/probe_rules.h"
#include "fake_probe_view.h"
#include "support/log_capture.h"
#include "support/recording_sink.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vd::engine::browser {
namespace {

using namespace std::chrono_literals;

// The real sequence, shortened: the order of waits, injections, exports and passes is what is under test.
constexpr ProbeTimings kQuick{.before_first_reinjection = 20ms,
                              .between_reinjections = 20ms,
                              .before_new_window_reinjection = 20ms,
                              .rescan_passes = 3,
                              .after_rescan_pass = 20ms};

// Loops that last until something ends them.
constexpr ProbeTimings kLasting{.before_first_reinjection = 20ms,
                                .between_reinjections = 20ms,
                                .before_new_window_reinjection = 20ms,
                                .rescan_passes = 90,
                                .after_rescan_pass = 5s};

// Starts without a window, so open_browser_probe builds one unless a test opens the view first.
// runtime_ is declared after view_ and events_, and so is destroyed before them.
class ProbeWindowTest : public ::testing::Test {
 protected:
  ProbeWindowTest() {
    env_.set("XDG_DATA_HOME", home_.path().string());
    auto store = CapturedUrlStore::open();
    EXPECT_TRUE(store);
    monitor_ = std::make_shared<BrowserMonitor>(*store);
    view_.set_open(false);
  }

  // Compares whole script texts, so a reinjection, which contains the hook behind a flag reset, is
  // never mistaken for a rescan.
  std::size_t count_of(std::string_view script) const {
    const auto scripts = view_.scripts();
    return static_cast<std::size_t>(std::ranges::count(scripts, std::string(script)));
  }

  // Waits until the rescan script has run `passes` times, then for every task (a loop spawned once the runtime
  // shuts down would be refused, so the loops must have started).
  void finish_after_passes(std::size_t passes) {
    wait_for_passes(passes);
    finish_tasks();
  }

  void wait_for_passes(std::size_t passes) const {
    // The deadline turns a loop that never starts into a failure instead of a hang. The assertion
    // leaves just this helper, so the calling test carries on.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (count_of(probe_rescan_script()) < passes) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the rescan loop did not run";
      std::this_thread::sleep_for(5ms);
    }
  }

  // Waits for every follow-up and rescan loop to end.
  void finish_tasks() { runtime_.shutdown(); }

  vd::test::TempDir home_;
  vd::test::ScopedEnv env_;
  vd::test::RecordingSink events_;
  vd::test::FakeProbeView view_;
  platform::Runtime runtime_;
  const ProbeApp app_{events_, runtime_, view_};
  std::shared_ptr<BrowserMonitor> monitor_;
};

// With kQuick the loop makes three passes and ends by itself, so waiting for three and then
// shutting down gives a complete, exact script list. The reinjection has to come before the first
// rescan.
TEST_F(ProbeWindowTest, ANewWindowGetsOneReinjectionTheExportAndAFullRescanLoop) {
  ASSERT_TRUE(open_browser_probe(monitor_, app_, "https://site.example/watch?v=1", kQuick));
  finish_after_passes(3);
  EXPECT_EQ(view_.calls(), (std::vector<std::string>{"build https://site.example/watch?v=1"}))
      << "a new window gets no separate focus request";
  const std::string reinjection = probe_reinjection_script();
  const std::string rescan(probe_rescan_script());
  EXPECT_EQ(view_.scripts(), (std::vector<std::string>{reinjection, rescan, rescan, rescan}));
  EXPECT_EQ(view_.reads().front(), "*") << "the follow-up exports the window's cookies";
  EXPECT_EQ(monitor_->probe_generation->load(), 1U);
}

// The window id is read beforehand because the recorded navigate and focus calls carry it. An
// existing window gets two reinjections where a new one gets one, and the rescan loop is the same
// length.
TEST_F(ProbeWindowTest, AnOpenWindowIsNavigatedFocusedAndReinjectedTwice) {
  view_.set_open(true);
  const auto window = *view_.find();
  ASSERT_TRUE(open_browser_probe(monitor_, app_, "https://site.example/a", kQuick));
  finish_after_passes(3);
  EXPECT_EQ(view_.calls(), (std::vector<std::string>{fmt::format("navigate {} https://site.example/a", window),
                                                      fmt::format("focus {}", window)}));
  EXPECT_EQ(count_of(probe_reinjection_script()), 2U);
  EXPECT_EQ(count_of(probe_rescan_script()), 3U);
}

TEST_F(ProbeWindowTest, InvalidUrlsFailWithTheValidationTextAndOpenNothing) {
  for (const auto* url : {"", "ftp://site.example/", "not a url"}) {
    const auto opened = open_browser_probe(monitor_, app_, url, kQuick);
    ASSERT_FALSE(opened) << url;
    EXPECT_EQ(opened.error().kind(), app::ErrorKind::InvalidUrl) << url;
  }
  // Shutting down first gives any task started by mistake the chance to run before the calls are
  // checked.
  finish_tasks();
  EXPECT_TRUE(view_.calls().empty());
}

TEST_F(ProbeWindowTest, AMediaUrlIsACaptureOfItselfBeforeAnyPageLoads) {
  ASSERT_TRUE(open_browser_probe(monitor_, app_, "https://cdn.example/clip.mp4", kQuick));
  // Checked before the tasks are finished: the capture is stored during the call itself, with the
  // media address also serving as its page.
  const auto captures = monitor_->list_captures();
  ASSERT_EQ(captures.size(), 1U);
  EXPECT_EQ(captures[0].page_url, "https://cdn.example/clip.mp4");
  EXPECT_EQ(captures[0].media_url, "https://cdn.example/clip.mp4");
  finish_tasks();
}

// A failed build gets a prefix in front of the shell's text, while a failed navigation passes the
// text on unchanged. The generation stays 0 because it is raised by the follow-up, which never
// starts.
TEST_F(ProbeWindowTest, TheShellsRefusalsBecomeTheCommandsErrorsAndStartNoFollowUp) {
  view_.refuse_requests(true);
  const auto built = open_browser_probe(monitor_, app_, "https://site.example/", kQuick);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().display(), "Failed to open browser probe: no display");

  view_.refuse_requests(false);
  view_.set_open(true);
  view_.refuse_requests(true);
  const auto navigated = open_browser_probe(monitor_, app_, "https://site.example/", kQuick);
  ASSERT_FALSE(navigated);
  EXPECT_EQ(navigated.error().display(), "the shell refused");
  finish_tasks();
  EXPECT_TRUE(view_.scripts().empty());
  EXPECT_EQ(monitor_->probe_generation->load(), 0U);
}

TEST_F(ProbeWindowTest, AWindowClosedDuringTheWaitFailsTheInjectionAndTheLoopEndsAtOnce) {
  const vd::test::LogCapture captured_log;
  ProbeTimings slow = kQuick;
  // 300 ms leaves room to close the window after the open call returns and before the reinjection
  // is attempted.
  slow.before_new_window_reinjection = 300ms;
  ASSERT_TRUE(open_browser_probe(monitor_, app_, "https://site.example/", slow));
  view_.set_open(false);  // the user closes it
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The generation goes up after the injection attempt, so seeing it change means that the failure
  // has already happened.
  while (monitor_->probe_generation->load() == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(50ms);  // the loop's first pass
  finish_tasks();
  // The fake records the attempt even though it failed. No rescan follows, because the loop finds
  // no window on its first pass.
  EXPECT_EQ(view_.scripts(), (std::vector<std::string>{probe_reinjection_script()}));
  EXPECT_EQ(monitor_->probe_generation->load(), 1U) << "the generation still goes up";
  const auto lines = captured_log.lines_of(vd::log::targets::kBrowser);
  EXPECT_NE(std::ranges::find(lines, "[WARN] Failed to inject browser probe hook: window closed"), lines.end());
}

TEST_F(ProbeWindowTest, ClosingEndsTheRunningLoopAtOnceWithOrWithoutAWindow) {
  ASSERT_TRUE(open_browser_probe(monitor_, app_, "https://site.example/", kLasting));
  // After its first pass the loop sits in a 5 s wait, so the close below arrives in the middle of
  // that wait. Finishing within 2 s shows that the wait is cut short, not slept through.
  wait_for_passes(1);
  const auto window = *view_.find();
  ASSERT_TRUE(close_probe(*monitor_, app_));
  const auto started = std::chrono::steady_clock::now();
  finish_tasks();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "the loop's wait ends with its generation";
  EXPECT_EQ(count_of(probe_rescan_script()), 1U);
  EXPECT_EQ(view_.calls().back(), fmt::format("close {}", window));
  EXPECT_FALSE(view_.exists());

  EXPECT_TRUE(close_probe(*monitor_, app_)) << "no window is no error";
  // One raise from the open and one from each close make 3, so closing ends loops even when there
  // is no window.
  EXPECT_EQ(monitor_->probe_generation->load(), 3U);
}

TEST_F(ProbeWindowTest, ARefusedCloseIsTheShellsText) {
  view_.set_open(true);
  view_.refuse_requests(true);
  const auto closed = close_probe(*monitor_, app_);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().display(), "the shell refused");
}

TEST_F(ProbeWindowTest, OnlyTheLoopOfTheLatestOpenSurvives) {
  ASSERT_TRUE(open_browser_probe(monitor_, app_, "https://site.example/", kLasting));
  wait_for_passes(1);
  ASSERT_TRUE(open_browser_probe(monitor_, app_, "https://site.example/", kLasting));
  // One pass from each loop: the first is still in its 5 s wait, far longer than the 20 ms waits
  // before the second loop starts.
  wait_for_passes(2);
  EXPECT_EQ(monitor_->probe_generation->load(), 2U);
  // The first loop ended when the second follow-up raised the generation; the second one ends with the close.
  ASSERT_TRUE(close_probe(*monitor_, app_));
  finish_tasks();
  EXPECT_EQ(count_of(probe_rescan_script()), 2U);
}

}  // namespace
}  // namespace vd::engine::browser
