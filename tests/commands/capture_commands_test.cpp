#include "commands/capture_commands.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/browser/fake_probe_view.h"
#include "records/json/json.h"
#include "support/recording_sink.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vd::commands {
namespace {

using engine::browser::BrowserMonitor;
using engine::browser::CapturedUrlStore;

class CaptureCommands : public ::testing::Test {
 protected:
  CaptureCommands() {
    env_.set("XDG_DATA_HOME", home_.path().string());
    auto store = CapturedUrlStore::open();
    EXPECT_TRUE(store);
    states_.browser = std::make_shared<BrowserMonitor>(*store);
    states_.probe = std::make_shared<const engine::browser::ProbeApp>(events_, runtime_, view_);
    view_.set_open(false);
  }

  Answer report(const std::string& page_url, const std::string& url) {
    return report_captured_url(
        CallArgs("report_captured_url", fmt::format(R"({{"pageUrl":{},"url":{}}})", records::json::to_compact(page_url).value(),
                                                    records::json::to_compact(url).value())),
        states_);
  }
  Answer call(Answer (*command)(const CallArgs&, const States&), std::string_view name) {
    return command(CallArgs(name, std::string("{}")), states_);
  }
  [[nodiscard]] std::string stored() const {
    return test::read_file(home_ / "RizuviDodizEdivededir" / "captured.json");
  }

  test::TempDir home_;
  test::ScopedEnv env_;
  test::RecordingSink events_;
  test::FakeProbeView view_;
  platform::Runtime runtime_;
  States states_;
};

TEST_F(CaptureCommands, ReportsAnswerNullAndOnlyMediaUrlsWithinTheLimitAreKept) {
  const std::string page = "https://site.example/watch";
  const std::string stream = "https://cdn.example/master.m3u8";
  const std::string huge = "https://cdn.example/" + std::string(8 * 1024, 'a') + ".mp4";
  struct Case {
    std::string url;
    std::size_t captures;
  };
  const std::vector<Case> cases = {
      {"   ", 0},
      {"https://cdn.example/player.js", 0},
      {huge, 0},
      {stream, 1},
      {stream, 1},  // a duplicate is not stored again
  };
  for (const auto& c : cases) {
    const auto answer = report(page, c.url);
    ASSERT_TRUE(answer) << c.url.substr(0, 60) << ": " << answer.error();
    EXPECT_EQ(*answer, "null");
    EXPECT_EQ(states_.browser->list_captures().size(), c.captures) << c.url.substr(0, 60);
  }

  const std::string huge_page = "https://site.example/" + std::string(8 * 1024, 'p');
  const auto answer = report(huge_page, "https://cdn.example/other.mp4");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "null");
  EXPECT_EQ(states_.browser->list_captures().size(), 1U) << "a page URL above the limit is refused too";
  runtime_.shutdown();  // the coalesced save and announcement have run
  const auto payloads = events_.payloads("capture-updated");
  ASSERT_FALSE(payloads.empty());
  EXPECT_NE(payloads.back().find(stream), std::string::npos);
  EXPECT_NE(stored().find(stream), std::string::npos);
  EXPECT_EQ(stored().find(huge), std::string::npos);
  EXPECT_EQ(stored().find(huge_page), std::string::npos);
}

TEST_F(CaptureCommands, ListingClearingAndClosingWithoutAWindow) {
  ASSERT_TRUE(report("https://site.example/", "https://cdn.example/a.m3u8"));
  ASSERT_TRUE(report("https://site.example/", "https://cdn.example/b.mp4"));
  const auto listed = call(get_captured_urls, "get_captured_urls");
  ASSERT_TRUE(listed);
  auto captures = records::json::from_text<std::vector<records::CapturedMedia>>(*listed);
  ASSERT_TRUE(captures);
  ASSERT_EQ(captures->size(), 2U);
  EXPECT_EQ((*captures)[0].media_url, "https://cdn.example/b.mp4") << "best first";

  EXPECT_EQ(call(clear_captured_urls, "clear_captured_urls"), Answer("null"));
  EXPECT_EQ(call(get_captured_urls, "get_captured_urls"), Answer("[]"));
  EXPECT_EQ(stored(), "[]");

  EXPECT_EQ(call(close_browser_probe, "close_browser_probe"), Answer("null"));
  EXPECT_EQ(states_.browser->probe_generation->load(), 1U);
}

TEST_F(CaptureCommands, AnInvalidProbeUrlOpensNoWindow) {
  const auto answer = open_browser_probe(CallArgs("open_browser_probe", std::string(R"({"url":"ftp://x.example/"})")),
                                         states_);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with(R"("Invalid URL: )")) << answer.error();
  EXPECT_TRUE(view_.calls().empty());
}

}  // namespace
}  // namespace vd::commands
