#include "commands/probe_commands.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/intelligence/url_validation.h"
#include "engine/probe/probe_session.h"
#include "platform/folders.h"
#include "support/cancel_deadline.h"
#include "support/fake_ytdlp.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/process_alive.h"
#include "support/temp_dir.h"

namespace vd::commands {
namespace {

using namespace std::chrono_literals;
using engine::probe::ProbeSession;

constexpr std::string_view kListUrl = "https://127.0.0.1:9/lists/harbour";

// The failure answer of an analysis: its texts come from sites and tools, so the advice sentences apply.
std::string site_error(const app::AppError& error) {
  return app::serialize_error(error, app::ErrorSource::SiteOrTool);
}

// probe_playlist against a fake yt-dlp in the tools folder of a portable folder.
class ProbePlaylistCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::override_exe_dir_for_testing(exe_.path());
    app::AppConfig settings;
    settings.proxy = "http://127.0.0.1:3128";
    states_.config = std::make_shared<platform::Guarded<app::AppConfig>>(settings);
  }
  void TearDown() override { platform::override_exe_dir_for_testing({}); }

  Answer call(std::string_view args_json) {
    return probe_playlist(CallArgs("probe_playlist", std::string(args_json)), states_);
  }

  test::TempDir exe_;
  test::FakeYtdlp ytdlp_{exe_.path()};
  States states_;
};

TEST_F(ProbePlaylistCommand, AnswersTheListingAsCompactJson) {
  test::write_file(exe_ / "list.json", R"({"title":"Walks","entries":[{"id":"a","title":"A","duration":3}]})");
  ytdlp_.install_answer(exe_ / "list.json");
  const auto answer = call(fmt::format(R"({{"url":" {} ","cancelPrevious":null}})", kListUrl));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, fmt::format(R"({{"title":"Walks","uploader":null,"entry_count":1,"entries":[{{"id":"a",)"
                                 R"("title":"A","url":"{}","duration":3,"thumbnail":null}}],"platform":"other",)"
                                 R"("truncated":false,"limit":1}})",
                                 kListUrl));
  const auto args = ytdlp_.recorded_args();
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args.back(), kListUrl);
  EXPECT_NE(std::ranges::find(args, "http://127.0.0.1:3128"), args.end());
}

// The cancel comes before the URL test, so even an empty URL stops the running probe.
TEST_F(ProbePlaylistCommand, CancelPreviousStopsTheRunningProbeEvenForABadUrl) {
  const auto grandchild_file = exe_ / "grandchild.pid";
  ytdlp_.install(fmt::format("sleep 60 &\necho $! > '{}'\nwait", grandchild_file.string()));
  auto running = std::async(std::launch::async, [&] {
    return call(fmt::format(R"({{"url":"{}","cancelPrevious":true}})", kListUrl));
  });
  const pid_t grandchild = test::await_pid_file(grandchild_file);
  ASSERT_GT(grandchild, 0);
  const auto registered_by = std::chrono::steady_clock::now() + 20s;
  while (ProbeSession::instance().active_pids_for_testing().empty() &&
         std::chrono::steady_clock::now() < registered_by) {
    std::this_thread::sleep_for(5ms);
  }

  const auto refused = call(R"({"url":"","cancelPrevious":true})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), site_error(engine::intelligence::validate_url("").error()));
  EXPECT_EQ(test::result_within(running, "the cancelled probe"),
            std::unexpected(site_error(app::AppError::other("Probe cancelled"))));
  EXPECT_TRUE(test::await_process_gone(grandchild));
  EXPECT_TRUE(ProbeSession::instance().owned_pids_for_testing().empty());
}

// probe_url and probe_with_capture on a loopback page; yt-dlp is a stand-in that knows no page.
class ProbeUrlCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::override_exe_dir_for_testing(exe_.path());
    ytdlp_.install("echo 'ERROR: Unsupported URL' >&2\nexit 1");
    host_.routes().Get("/watch/1", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<html><head><title>Harbour at dusk</title></head><body></body></html>", "text/html");
    });
    host_.start();
    states_.config = std::make_shared<platform::Guarded<app::AppConfig>>(app::AppConfig{});
  }
  void TearDown() override { platform::override_exe_dir_for_testing({}); }

  Answer call(Answer (*body)(const CallArgs&, const States&), std::string_view name, const std::string& args) {
    return body(CallArgs(name, args), states_);
  }

  [[nodiscard]] records::json::Value answered(const Answer& answer) const {
    EXPECT_TRUE(answer) << answer.error();
    return records::json::Value::parse(answer.value_or("{}"));
  }

  test::TempDir exe_;
  test::FakeYtdlp ytdlp_{exe_.path()};
  test::LoopbackServer host_;
  States states_;
};

TEST_F(ProbeUrlCommands, ArgumentErrors) {
  struct Case {
    Answer (*body)(const CallArgs&, const States&);
    std::string_view command;
    std::string args;
    std::string_view key;
    std::string_view detail;
  };
  const std::vector<Case> cases{
      {probe_url, "probe_url", R"({})", "url", "command probe_url missing required key url"},
      {probe_url, "probe_url", R"({"url":"https://v.test/","capturedUrls":"x"})", "capturedUrls",
       R"(invalid type: string "x", expected a sequence)"},
      {probe_url, "probe_url", R"({"url":"https://v.test/","capturedUrls":[1]})", "capturedUrls",
       "invalid type: integer `1`, expected a string"},
      {probe_url, "probe_url", R"({"url":"https://v.test/","cancelPrevious":"yes"})", "cancelPrevious",
       R"(invalid type: string "yes", expected a boolean)"},
      {probe_with_capture, "probe_with_capture", R"({"capturedUrls":[]})", "pageUrl",
       "command probe_with_capture missing required key pageUrl"},
      {probe_with_capture, "probe_with_capture", R"({"pageUrl":"https://v.test/"})", "capturedUrls",
       "command probe_with_capture missing required key capturedUrls"},
      {probe_with_capture, "probe_with_capture", R"({"pageUrl":"https://v.test/","capturedUrls":null})",
       "capturedUrls", "invalid type: null, expected a sequence"},
  };
  const auto generation = ProbeSession::instance().current_probe_generation();
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.body, c.command, c.args),
              std::unexpected(failure_json(fmt::format("invalid args `{}` for command `{}`: {}", c.key, c.command,
                                                       c.detail))))
        << c.args;
  }
  EXPECT_EQ(ProbeSession::instance().current_probe_generation(), generation) << "the bodies never ran";
}

// Only cancelPrevious true cancels, and it does so before the URL is tested.
TEST_F(ProbeUrlCommands, BadUrlsFailAndOnlyCancelPreviousTrueCancels) {
  struct Case {
    std::string args;
    std::string_view url;
    bool cancels;
  };
  const std::vector<Case> cases{
      {R"({"url":"ftp://files.test/a.mp4"})", "ftp://files.test/a.mp4", false},
      {R"({"url":"HTTP://v.test/","cancelPrevious":false})", "HTTP://v.test/", false},
      {R"({"url":"  ","cancelPrevious":null})", "  ", false},
      {R"({"url":"ftp://files.test/a.mp4","cancelPrevious":true})", "ftp://files.test/a.mp4", true},
  };
  for (const auto& c : cases) {
    const auto generation = ProbeSession::instance().current_probe_generation();
    EXPECT_EQ(call(probe_url, "probe_url", c.args),
              std::unexpected(site_error(engine::intelligence::validate_url(c.url).error())));
    EXPECT_EQ(ProbeSession::instance().current_probe_generation(), generation + (c.cancels ? 1 : 0)) << c.args;
  }
  EXPECT_FALSE(ytdlp_.ran());
}

TEST_F(ProbeUrlCommands, AnEmptyCaptureListFailsAtOnceAndCancelsNothing) {
  const auto generation = ProbeSession::instance().current_probe_generation();
  EXPECT_EQ(call(probe_with_capture, "probe_with_capture", R"({"pageUrl":"ftp://x","capturedUrls":[]})"),
            std::unexpected(site_error(app::AppError::invalid_url("No captured media URLs provided"))));
  EXPECT_EQ(ProbeSession::instance().current_probe_generation(), generation);
  EXPECT_EQ(call(probe_with_capture, "probe_with_capture", R"({"pageUrl":"ftp://x","capturedUrls":["a"]})"),
            std::unexpected(site_error(engine::intelligence::validate_url("ftp://x").error())));
  EXPECT_EQ(ProbeSession::instance().current_probe_generation(), generation + 1) << "every real call cancels";
}

// A bare host and path with blanks round it is the http:// page; the captured stream answers for it.
TEST_F(ProbeUrlCommands, ProbesAPageWithItsCapturedMedia) {
  const auto media = host_.url("/media/clip.mp4");
  const auto bare = host_.url("/watch/1").substr(std::string_view("http://").size());
  using Body = Answer (*)(const CallArgs&, const States&);
  for (const auto& [body, name, args] :
       {std::tuple<Body, std::string_view, std::string>{probe_url, "probe_url",
                   fmt::format(R"({{"url":"  {}  ","capturedUrls":["{}"],"cancelPrevious":true}})", bare, media)},
        std::tuple<Body, std::string_view, std::string>{probe_with_capture, "probe_with_capture",
                   fmt::format(R"({{"pageUrl":"{}","capturedUrls":["{}"]}})", host_.url("/watch/1"), media)}}) {
    const auto info = answered(call(body, name, args));
    EXPECT_EQ(info.value("resolver", ""), "direct-media") << name;
    EXPECT_EQ(info.value("platform", ""), "other") << name;
    EXPECT_TRUE(info.contains("formats")) << name;
  }
}

TEST_F(ProbeUrlCommands, APageWithoutMediaAnswersTheAnalysersSentence) {
  const auto answer = call(probe_url, "probe_url", fmt::format(R"({{"url":"{}","capturedUrls":null}})",
                                                               host_.url("/watch/1")));
  EXPECT_EQ(answer, std::unexpected(site_error(app::AppError::other(
                        "This link is not supported. Try a direct video link, or open the page in Browser Probe."))));
  EXPECT_EQ(ytdlp_.recorded_args().back(), host_.url("/watch/1"));
}

// A proxy that carries a password, malformed or usable: the page's error text, the log and yt-dlp's command line
// never show the password, and yt-dlp still gets the proxy, from a file that is gone once the probe ends.
TEST_F(ProbeUrlCommands, TheProxyPasswordStaysOutOfErrorsLogsAndCommandLines) {
  const auto config_copy = exe_ / "ytdlp-config.txt";
  ytdlp_.install(fmt::format("for a in \"$@\"; do [ -n \"$next\" ] && cat \"$a\" > '{}'; next=; "
                             "[ \"$a\" = --config-locations ] && next=1; done\n"
                             "echo 'ERROR: Unsupported URL' >&2\nexit 1",
                             config_copy.string()));
  struct Case {
    std::string proxy;
    std::string password;
  };
  // Passwords with "/" or a "user:digits" start once passed for a host and port, and an unknown scheme was not
  // masked at all.
  const std::vector<Case> cases{
      {"http://user:s3cret@proxy host:3128", "s3cret"}, {"http://user:s3cret@127.0.0.1:9", "s3cret"},
      {"http://user:12/34@127.0.0.1:9", "12/34"},       {"http://user:98765/@127.0.0.1:9", "98765"},
      {"http://us/er:s3cret@127.0.0.1:9", "s3cret"},    {"htp://alice:s3cret@127.0.0.1:9", "s3cret"},
  };
  for (const auto& [proxy, password] : cases) {
    states_.config->lock()->proxy = proxy;
    std::filesystem::remove(config_copy);
    const test::LogCapture log;
    const auto answer = call(probe_url, "probe_url", fmt::format(R"({{"url":"{}"}})", host_.url("/watch/1")));
    ASSERT_FALSE(answer) << proxy;
    EXPECT_EQ(answer.error().find(password), std::string::npos) << answer.error();
    for (const auto& line : log.lines()) {
      EXPECT_EQ(line.find(password), std::string::npos) << line;
    }
    const auto args = ytdlp_.recorded_args();
    for (const auto& arg : args) {
      EXPECT_EQ(arg.find(password), std::string::npos) << arg;
    }
    const auto location = std::ranges::find(args, "--config-locations");
    ASSERT_NE(location, args.end()) << proxy;
    ASSERT_NE(location + 1, args.end());
    EXPECT_FALSE(std::filesystem::exists(*(location + 1)));
    EXPECT_NE(test::read_file(config_copy).find(proxy), std::string::npos) << proxy;
  }
}

}  // namespace
}  // namespace vd::commands
