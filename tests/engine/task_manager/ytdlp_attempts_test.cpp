/*
 * Pins down how a failed YouTube download is retried with yt-dlp: which format string to fall back
 * to, which variations of proxy, cookies, player client and component source are tried and in what
 * order, and which errors end the walk. The list-building and error-mapping functions are called
 * directly with literal settings and compared with exact results. The last test runs the real
 * download entry point against a shell script that logs its arguments, so the cookie choice is
 * checked on an actual command line.
 */
#include "engine/task_manager/ytdlp_attempts.h"

#include <array>

#include <gtest/gtest.h>

#include "engine/browser/fake_probe_view.h"
#include "platform/folders.h"
#include "support/fake_tool.h"
#include "support/recording_sink.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vd::engine::task_manager {
namespace {

using records::DownloadOptions;
using records::DownloadTask;

DownloadOptions quality(std::string label) {
  DownloadOptions options;
  options.quality = std::move(label);
  return options;
}

// Without captured URLs the fallback format is withheld for numbered qualities, so the attempt
// tests that take this default get format entries only for "best".
DownloadTask youtube_task(std::vector<std::string> captured = {}) {
  DownloadTask task;
  task.id = "t1";
  task.url = "https://www.youtube.com/watch?v=abc";
  task.captured_urls = std::move(captured);
  return task;
}

TEST(YoutubeFallbackFormat, FollowsQualityAndCapturedUrls) {
  struct Case {
    std::string quality;
    bool captured;
    std::optional<std::string> format;
  };
  // The height bound is strict: "720p" asks for less than 720, a step below what was requested,
  // and ends in the fixed formats 18 and 22. "360p" gets nothing even with a captured URL. "best"
  // needs no captured URL, is matched ignoring case and surrounding spaces, and a blank label
  // counts as "best".
  const std::array<Case, 7> cases = {{
      {"720p", true, "bv*[height<720]+ba/bestvideo*[height<720]+bestaudio/best[height<720]/18/22"},
      {"1080p", true, "bv*[height<1080]+ba/bestvideo*[height<1080]+bestaudio/best[height<1080]/18/22"},
      {"360p", true, std::nullopt},
      {"480p", false, std::nullopt},
      {"best", false, std::string(kProgressiveFallbackFormat)},
      {" BeSt ", true, std::string(kProgressiveFallbackFormat)},
      {"  ", false, std::string(kProgressiveFallbackFormat)},
  }};
  for (const auto& [label, captured, format] : cases) {
    const auto task = youtube_task(captured ? std::vector<std::string>{"https://x.test/a.mp4"}
                                            : std::vector<std::string>{});
    EXPECT_EQ(youtube_fallback_format(task, quality(label)), format) << label;
  }
}

TEST(YoutubeAttemptList, ConfiguredProxyAndBrowserCookies) {
  app::AppConfig settings;
  settings.proxy = "http://127.0.0.1:3128";
  settings.cookies_from_browser = "edge";
  // The socks5 candidate must not appear in the result: a proxy set in the settings replaces the
  // candidates, leaving only that proxy and a direct try with an empty override.
  const auto attempts = youtube_attempt_list(settings, settings, {"socks5://127.0.0.1:1"}, youtube_task(),
                                             quality("1080p"));
  const std::vector<YtdlpAttempt> expected = {
      {.settings = settings, .proxy_override = std::nullopt},
      {.settings = settings, .proxy_override = ""},
      {.settings = settings, .player_clients = "web,mweb"},
      {.settings = settings, .player_clients = "tv"},
      {.settings = settings, .player_clients = "web"},
      {.settings = settings, .remote_components = "ejs:npm"},
      {.settings = settings, .remote_components = "ejs:github"},
  };
  // Whole attempts are compared in sequence, so a reordered, added or dropped entry fails here, as
  // does a change to the settings an entry carries.
  EXPECT_EQ(attempts, expected);
}

TEST(YoutubeAttemptList, NothingConfiguredTriesBrowsersAndTheFallbackFormat) {
  app::AppConfig settings;
  const auto attempts = youtube_attempt_list(settings, settings, {}, youtube_task(), quality("best"));
  // 11 = 2 proxy modes (empty override, then none) + 3 player clients + 2 component sources + 2
  // further browsers + 2 fallback-format tries. Asserted rather than expected because the indexing
  // below would run past a shorter list.
  ASSERT_EQ(attempts.size(), 11U);
  EXPECT_EQ(attempts[0].proxy_override, "");
  EXPECT_EQ(attempts[1].proxy_override, std::nullopt);
  // Once the proxy modes have been listed, later entries go back to the first one, here the empty
  // override, and not to the last one tried.
  for (std::size_t index = 2; index < 7; ++index) {
    EXPECT_EQ(attempts[index].proxy_override, "") << index;
  }
  EXPECT_EQ(attempts[0].settings.cookies_from_browser, "chrome");
  // Chrome is already the cookie source of the first attempt, so only Edge and Firefox remain as
  // separate entries.
  EXPECT_EQ(attempts[7].settings.cookies_from_browser, "edge");
  EXPECT_EQ(attempts[8].settings.cookies_from_browser, "firefox");
  EXPECT_FALSE(attempts[7].settings.cookies_file);
  EXPECT_EQ(attempts[9].format_override, std::string(kProgressiveFallbackFormat));
  EXPECT_EQ(attempts[9].proxy_override, "");
  EXPECT_EQ(attempts[10].format_override, std::string(kProgressiveFallbackFormat));
  EXPECT_EQ(attempts[10].proxy_override, std::nullopt);
}

TEST(YoutubeAttemptList, ProxyCandidatesComeFirstAndProbeCookiesLead) {
  test::TempDir dir;
  test::write_file(dir / "probe-cookies.txt", "# Netscape HTTP Cookie File\n");
  app::AppConfig settings;
  // This file is never created and the browser name is blank, so neither counts as a usable
  // source; only the probe's file, which exists on disk, may show up in the attempts.
  settings.cookies_file = dir / "missing.txt";
  settings.cookies_from_browser = " ";
  auto probe = settings;
  probe.cookies_file = dir / "probe-cookies.txt";
  const auto attempts =
      youtube_attempt_list(settings, probe, {"http://127.0.0.1:7890", "socks5://127.0.0.1:7890"}, youtube_task(),
                           quality("720p"));
  // Proxies (2 + direct + auto), clients, sources; the probe cookies are the only cookie source; no fallback.
  ASSERT_EQ(attempts.size(), 9U);
  EXPECT_EQ(attempts[0].proxy_override, "http://127.0.0.1:7890");
  EXPECT_EQ(attempts[1].proxy_override, "socks5://127.0.0.1:7890");
  EXPECT_EQ(attempts[2].proxy_override, "");
  EXPECT_EQ(attempts[3].proxy_override, std::nullopt);
  for (const auto& attempt : attempts) {
    EXPECT_EQ(attempt.settings.cookies_file, dir / "probe-cookies.txt");
    EXPECT_FALSE(attempt.format_override);
  }
  // The first player-client entry reuses the first proxy candidate, as the four proxy entries end
  // at index 3.
  EXPECT_EQ(attempts[4].proxy_override, "http://127.0.0.1:7890");
}

TEST(YoutubeFailures, ClassesDecideWhetherTheWalkGoesOn) {
  struct Case {
    std::string_view lowered;
    bool next;
  };
  // Inputs are already lower case, as the parameter expects. Format, sign-in, proxy, 403, timeout
  // and certificate errors may succeed with other options; a removed video, an unsupported URL or
  // an empty message stops the walk.
  const std::array<Case, 9> cases = {{
      {"error: requested format is not available", true},
      {"error: sign in to confirm you're not a bot", true},
      {"error: unable to connect to proxy", true},
      {"error: http error 403: forbidden", true},
      {"error: read timed out", true},
      {"error: [ssl: certificate_verify_failed]", true},
      {"error: video unavailable. this video has been removed", false},
      {"error: unsupported url", false},
      {"", false},
  }};
  for (const auto& [lowered, next] : cases) {
    EXPECT_EQ(youtube_failure_allows_next_attempt(lowered), next) << lowered;
  }
}

TEST(YoutubeFailures, FinalErrorBecomesAnInstruction) {
  const auto format = app::AppError::other(
      "YouTube format is not available (extractor/challenge). Keep system proxy on (same as Browser Probe), stay "
      "signed in inside Probe, then retry.");
  const auto sign_in = app::AppError::other(
      "YouTube requires a logged-in session. Open Browser Probe \u2192 sign in to YouTube \u2192 play the video "
      "\u2192 Download again. Or in Settings choose Chrome/Edge cookies (close that browser first).");
  // Sizes are in bytes: each of the three arrows takes 3 bytes in UTF-8, so 182 characters give
  // 188. They also show that display() adds no prefix to this kind of error.
  EXPECT_EQ(format.display().size(), 141U);
  EXPECT_EQ(sign_in.display().size(), 188U);
  struct Case {
    app::AppError error;
    app::AppError result;
  };
  // The first message mentions cookies as well, yet the format instruction wins. Matching ignores
  // case, and errors with no matching instruction come back unchanged, whether from yt-dlp or
  // HTTP.
  const std::array<Case, 5> cases = {{
      {app::AppError::yt_dlp("ERROR: Requested format is not available; use cookies"), format},
      {app::AppError::yt_dlp("ERROR: Sign in to confirm your age"), sign_in},
      {app::AppError::yt_dlp("ERROR: Login needed"), sign_in},
      {app::AppError::yt_dlp("ERROR: Video unavailable"), app::AppError::yt_dlp("ERROR: Video unavailable")},
      {app::AppError::http("timed out"), app::AppError::http("timed out")},
  }};
  for (const auto& [error, result] : cases) {
    EXPECT_EQ(youtube_final_error(error), result) << error.display();
  }
}

// A YouTube download against a fake yt-dlp that records each run's arguments, with a Browser Probe window that
// holds a signed-in session: the exported cookies come first.
class YoutubeDownloadWithProbe : public ::testing::Test {
 protected:
  // Hands the download code a probe window; it keeps only a reference, so the window must outlive
  // the sink.
  class ProbeSink final : public test::RecordingSink {
   public:
    explicit ProbeSink(browser::ProbeWebView& window) : window_(window) {}
    browser::ProbeWebView* probe_window() override { return &window_; }

   private:
    browser::ProbeWebView& window_;
  };

  void SetUp() override {
    // Redirects the data directory into the temp directory, which is where the exported cookie
    // file is later looked up.
    env_.set("XDG_DATA_HOME", (dir_ / "home").string());
    platform::override_exe_dir_for_testing(dir_.path());
    test::write_file(dir_ / "3rd" / "deno" / "deno", std::string(1'100'000, 'd'));
    // Queries for help or version are answered before the logging line, so runs.txt holds only
    // real runs, one line each with arguments joined by spaces. The help text advertises
    // --js-runtimes.
    test::write_script(dir_ / "3rd" / "yt-dlp", "yt-dlp",
                       "case \"$1\" in --help|--version) echo '  --js-runtimes RUNTIMES'; exit 0;; esac\n"
                       "echo \"$*\" >> '" + (dir_ / "runs.txt").string() + "'\nexit 0\n");
    tasks_->lock()->push_back(youtube_task());
  }
  // The override is set through a free function and does not end with the fixture, so it is
  // cleared by hand before other tests run.
  void TearDown() override { platform::override_exe_dir_for_testing({}); }

  test::TempDir dir_;
  test::ScopedEnv env_;
  // Declared before sink_, which binds to it; members are destroyed in reverse order, so the
  // reference stays valid.
  test::FakeProbeView window_;
  ProbeSink sink_{window_};
  std::shared_ptr<TaskList> tasks_ = std::make_shared<TaskList>();
};

TEST_F(YoutubeDownloadWithProbe, TheFirstRunUsesTheCookiesExportedFromTheWindow) {
  window_.set_all_cookies(std::vector<browser::WebCookie>{
      {.name = "SID", .value = "v", .domain = ".youtube.com", .path = "/", .secure = true, .http_only = false, .expires = 4'000'000'000}});
  app::AppConfig settings;
  settings.proxy = "http://127.0.0.1:9";
  // A competing cookie source: without it, the missing --cookies-from-browser below would prove
  // nothing about precedence.
  settings.cookies_from_browser = "firefox";
  const auto control = TaskControl::create();
  const auto status = download_with_ytdlp(youtube_task().url, youtube_task(), quality("best"), settings, tasks_, sink_,
                                          control);
  ASSERT_TRUE(status) << status.error().display();
  const auto exported = dir_ / "home" / "RizuviDodizEdivededir" / "probe-cookies.txt";
  const auto runs = test::read_file(dir_ / "runs.txt");
  // The space after --cookies keeps this from matching --cookies-from-browser.
  EXPECT_NE(runs.find("--cookies " + exported.string()), std::string::npos) << runs;
  EXPECT_EQ(runs.find("--cookies-from-browser"), std::string::npos) << "the probe's cookies are tried first";
}

}  // namespace
}  // namespace vd::engine::task_manager
