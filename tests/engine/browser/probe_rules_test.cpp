/*
 * Covers the decisions behind a probe that need no window: when two addresses count as the same,
 * when stored captures are cleared, and which rescan loop is still current. The comparison key
 * feeds the clearing rule, which compares it with the last key kept in the monitor. The generation
 * counter, also in the monitor, lets a newer probe end older loops.
 */
#include "engine/browser/probe_rules.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_probe_view.h"
#include "support/recording_sink.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vd::engine::browser {
namespace {

TEST(ProbeComparisonKey, IgnoresCaseSurroundingBlanksAndTrailingSlashes) {
  // Slashes are cut from the end of the whole string, so one after a query goes too, while the
  // slash before "#top" stays because it is not last. Lower-casing reaches non-ASCII letters and
  // query values, so v=A and v=a share a key.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"https://Site.Example/Watch", "https://site.example/watch"},
      {"  https://site.example/watch//  ", "https://site.example/watch"},
      {"https://site.example/ÄPFEL/", "https://site.example/äpfel"},
      {"https://site.example/watch?v=A/", "https://site.example/watch?v=a"},
      {"https://site.example/#Top", "https://site.example/#top"},
  };
  for (const auto& [url, key] : cases) {
    EXPECT_EQ(probe_comparison_key(url), key) << url;
  }
}

// The store path is taken from XDG_DATA_HOME, so the variable is set before the store is opened.
// app_ is initialised from events_, runtime_ and view_ and must stay declared after them.
class ProbeRulesTest : public ::testing::Test {
 protected:
  ProbeRulesTest() {
    env_.set("XDG_DATA_HOME", home_.path().string());
    auto store = CapturedUrlStore::open();
    EXPECT_TRUE(store);
    monitor_ = std::make_unique<BrowserMonitor>(*store);
  }

  [[nodiscard]] std::filesystem::path store_file() const { return home_ / "RizuviDodizEdivededir" / "captured.json"; }

  void capture(const std::string& media) {
    ASSERT_TRUE(monitor_->report_capture(app_, "https://site.example/", media));
  }

  vd::test::TempDir home_;
  vd::test::ScopedEnv env_;
  vd::test::RecordingSink events_;
  platform::Runtime runtime_;
  vd::test::FakeProbeView view_;
  const ProbeApp app_{events_, runtime_, view_};
  std::unique_ptr<BrowserMonitor> monitor_;
};

TEST_F(ProbeRulesTest, TheFirstProbeAndEveryOtherUrlClearTheCapturesTheSameUrlKeepsThem) {
  vd::test::write_file(store_file(),
                       R"([{"page_url":"https://old.example/","media_url":"https://old.example/v.mp4",)"
                       R"("captured_at":"2025-01-01T00:00:00Z"}])");
  // The constructor opened the store before the file above existed, so the monitor is built again
  // to load that older capture.
  monitor_ = std::make_unique<BrowserMonitor>(*CapturedUrlStore::open());
  ASSERT_EQ(monitor_->list_captures().size(), 1U);

  ASSERT_TRUE(prepare_probe_captures(*monitor_, "https://site.example/watch"));
  EXPECT_TRUE(monitor_->list_captures().empty()) << "the previous run's captures go at the first probe";
  EXPECT_EQ(vd::test::read_file(store_file()), "[]");
  EXPECT_EQ(*monitor_->last_probe_url->lock(), "https://site.example/watch");

  capture("https://cdn.example/a.m3u8");
  ASSERT_TRUE(prepare_probe_captures(*monitor_, "  HTTPS://site.example/Watch/ "));
  EXPECT_EQ(monitor_->list_captures().size(), 1U) << "the same key keeps the captures";

  ASSERT_TRUE(prepare_probe_captures(*monitor_, "https://site.example/other"));
  EXPECT_TRUE(monitor_->list_captures().empty());
  EXPECT_EQ(*monitor_->last_probe_url->lock(), "https://site.example/other");
}

TEST_F(ProbeRulesTest, AFailedClearKeepsTheLastKey) {
  ASSERT_TRUE(prepare_probe_captures(*monitor_, "https://site.example/a"));
  // A folder in the store file's place makes every save fail.
  std::filesystem::remove(store_file());
  // The child folder keeps the directory from being empty, so a plain remove cannot clear it out
  // of the way.
  std::filesystem::create_directories(store_file() / "kept");
  const auto prepared = prepare_probe_captures(*monitor_, "https://site.example/b");
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().kind(), app::ErrorKind::Io);
  // The key may change only after a successful clear. If it moved on to b now, a second try with b
  // would look like the same page and keep the captures of a.
  EXPECT_EQ(*monitor_->last_probe_url->lock(), "https://site.example/a");
}

// The counter starts at 0 and a loop remembers the value its raise returned. Only an exact match
// is current, so raising to 2 makes the holder of 1 stop.
TEST_F(ProbeRulesTest, EachRaiseEndsTheLoopsOfEarlierGenerations) {
  EXPECT_EQ(monitor_->probe_generation->load(), 0U);
  const auto first = raise_probe_generation(*monitor_);
  EXPECT_EQ(first, 1U);
  EXPECT_TRUE(probe_generation_current(*monitor_, first));
  const auto second = raise_probe_generation(*monitor_);
  EXPECT_EQ(second, 2U);
  EXPECT_FALSE(probe_generation_current(*monitor_, first));
  EXPECT_TRUE(probe_generation_current(*monitor_, second));
}

}  // namespace
}  // namespace vd::engine::browser
