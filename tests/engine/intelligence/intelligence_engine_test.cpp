/*
 * Tests how the engine orders the extractors for a URL, tries them one after another and takes the
 * first usable result. Most tests build the engine with engine_of, whose fakes have real matching
 * rules but scripted outcomes and note each call in a shared Calls object. The cookie check comes
 * before any extractor, and resolve_with_timeout puts a deadline and a cancel token around the
 * whole run. Some of the deadline tests use a real socket, a real child process or the real
 * extractors, to show that blocked work stops and late results are refused.
 */
#include "engine/intelligence/intelligence_engine.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/user_message.h"
#include "engine/intelligence/page_fetch.h"
#include "engine/ytdlp/sites.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "support/fake_tool.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/silent_server.h"
#include "support/temp_dir.h"

namespace vd::engine::intelligence {
namespace {

using namespace std::chrono_literals;
using records::DownloadStrategy;

// The log target that lines_of filters on, so lines logged under other targets do not disturb the
// exact comparison.
constexpr std::string_view kTarget = "video_downloader_lib::engine::intelligence";

using Outcome = std::function<app::Result<ResolvedMedia>(const platform::CancelToken&)>;
using Handles = std::function<bool(std::string_view, const ExtractContext&)>;

// What the fake extractors saw, in call order.
struct Calls {
  // The three lists grow together: entry i of each belongs to the same extract call.
  std::vector<std::string> names;
  std::vector<std::string> urls;
  std::vector<std::vector<std::string>> captured;
};

// Takes its matching rule and its outcome as functions, so one class can play all five extractors.
class FakeExtractor final : public Extractor {
 public:
  FakeExtractor(std::string name, std::uint8_t priority, Handles handles, Outcome outcome, Calls& calls)
      : name_(std::move(name)), priority_(priority), handles_(std::move(handles)), outcome_(std::move(outcome)),
        calls_(calls) {}

  std::string_view name() const override { return name_; }
  std::uint8_t priority() const override { return priority_; }
  bool can_handle(std::string_view url, const ExtractContext& context) const override {
    return handles_(url, context);
  }
  app::Result<ResolvedMedia> extract(std::string_view url, const ExtractContext& context,
                                     const platform::CancelToken& cancel) const override {
    // The call is noted before the outcome runs, so an extractor that fails or is cut off while
    // blocked still shows up in the list.
    calls_.names.push_back(name_);
    calls_.urls.emplace_back(url);
    calls_.captured.push_back(context.captured_urls);
    return outcome_(cancel);
  }

 private:
  std::string name_;
  std::uint8_t priority_;
  Handles handles_;
  Outcome outcome_;
  // A reference, which lets the const extract append to it. The Calls object must therefore
  // outlive the engine that owns this extractor.
  Calls& calls_;
};

Outcome fails_with(std::string text) {
  // Captures the text by value, since the function object lives on in the extractor after this
  // call returns.
  return [text](const platform::CancelToken&) -> app::Result<ResolvedMedia> {
    return app::fail(app::AppError::other(text));
  };
}

Outcome returns(ResolvedMedia media) {
  return [media](const platform::CancelToken&) -> app::Result<ResolvedMedia> { return media; };
}

MediaStream stream_at(std::string url) {
  MediaStream stream;
  stream.format_id = "0";
  stream.url = std::move(url);
  return stream;
}

ResolvedMedia media_with(std::string resolver, DownloadStrategy strategy, std::vector<MediaStream> streams) {
  ResolvedMedia media;
  media.title = "clip";
  media.resolver = std::move(resolver);
  media.strategy = strategy;
  media.streams = std::move(streams);
  return media;
}

bool captured_media(const ExtractContext& context) {
  return std::ranges::any_of(context.captured_urls, [](const std::string& u) { return ytdlp::is_direct_media_url(u); });
}

// The five extractors with the can_handle rules of the real ones, made in the order the application makes
// them; each fails unless `outcomes` says otherwise.
IntelligenceEngine engine_of(Calls& calls, std::map<std::string, Outcome> outcomes = {}) {
  // An extractor without an entry in outcomes fails with its own name in the text, so a test can
  // tell which one spoke.
  const auto outcome = [&](const std::string& name) {
    auto found = outcomes.find(name);
    return found != outcomes.end() ? found->second : fails_with(name + " found nothing");
  };
  const Handles http = [](std::string_view url, const ExtractContext&) { return is_http_url(url); };
  std::vector<std::unique_ptr<Extractor>> extractors;
  extractors.push_back(std::make_unique<FakeExtractor>(
      "direct-media", 100,
      [](std::string_view url, const ExtractContext& c) { return ytdlp::is_direct_media_url(url) || captured_media(c); },
      outcome("direct-media"), calls));
  extractors.push_back(std::make_unique<FakeExtractor>("script-json", 85, http, outcome("script-json"), calls));
  extractors.push_back(std::make_unique<FakeExtractor>("json-ld", 82, http, outcome("json-ld"), calls));
  // Has priority 90 but is added after 85 and 82, so the list is out of order when the engine gets
  // it. OrdersExtractorsByPriority needs that to prove a sort.
  extractors.push_back(std::make_unique<FakeExtractor>(
      "yt-dlp-plugin", 90,
      [](std::string_view url, const ExtractContext&) { return is_http_url(url) && !ytdlp::is_direct_media_url(url); },
      outcome("yt-dlp-plugin"), calls));
  extractors.push_back(std::make_unique<FakeExtractor>("html-scrape", 80, http, outcome("html-scrape"), calls));
  return IntelligenceEngine(std::move(extractors));
}

constexpr std::string_view kYouTube = "https://www.youtube.com/watch?v=abc";
constexpr std::string_view kUnknownSite = "https://example.org/watch/1";
constexpr std::string_view kBilibili = "https://www.bilibili.com/video/BV1xx411c7mD";

TEST(BuildExtractContext, TakesTheSettingsAndTheBrowserAgent) {
  app::AppConfig settings;
  settings.proxy = "socks5://127.0.0.1:1080";
  settings.cookies_file = "/tmp/c.txt";
  settings.cookies_from_browser = "firefox";
  settings.speed_limit = "1M";
  const ExtractContext context = build_extract_context(settings);
  // Captured URLs are not a setting; resolve receives them as an argument of its own.
  EXPECT_TRUE(context.captured_urls.empty());
  EXPECT_EQ(context.proxy, settings.proxy);
  EXPECT_EQ(context.cookies_file, settings.cookies_file);
  EXPECT_EQ(context.cookies_from_browser, settings.cookies_from_browser);
  EXPECT_EQ(context.user_agent,
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
            "Safari/537.36");
}

TEST(IntelligenceEngine, OrdersExtractorsByPriority) {
  Calls calls;
  const IntelligenceEngine engine = engine_of(calls);
  std::vector<std::string_view> names;
  for (const auto& extractor : engine.extractors()) {
    names.push_back(extractor->name());
  }
  EXPECT_EQ(names, (std::vector<std::string_view>{"direct-media", "yt-dlp-plugin", "script-json", "json-ld",
                                                  "html-scrape"}));
}

TEST(IntelligenceEngine, TriesCandidatesInTheOrderForTheUrl) {
  struct Case {
    std::string name;
    std::string url;
    std::vector<std::string> captured;
    std::vector<std::string> tried;
  };
  // Plain priority order is seen only for the known platform without captured media. A generic
  // video site also starts with yt-dlp-plugin but moves html-scrape ahead of the JSON readers, an
  // unknown site leaves yt-dlp-plugin to the end, and captured media puts direct-media first and
  // yt-dlp-plugin last even on YouTube. For clip.mp4 yt-dlp-plugin is absent because its rule
  // refuses direct media.
  const std::vector<Case> cases = {
      {"unknown site", std::string(kUnknownSite), {},
       {"html-scrape", "script-json", "json-ld", "yt-dlp-plugin"}},
      {"unknown site, media URL", "https://example.org/v/clip.mp4", {},
       {"direct-media", "html-scrape", "script-json", "json-ld"}},
      {"known platform", std::string(kYouTube), {}, {"yt-dlp-plugin", "script-json", "json-ld", "html-scrape"}},
      {"generic video site", "https://www.ted.com/talks/a_talk", {},
       {"yt-dlp-plugin", "html-scrape", "script-json", "json-ld"}},
      {"known platform with captured media", std::string(kYouTube), {"https://cdn.example.org/master.m3u8"},
       {"direct-media", "html-scrape", "script-json", "json-ld", "yt-dlp-plugin"}},
      {"captured URLs that are not media", std::string(kYouTube), {"https://example.org/page", "about:blank"},
       {"yt-dlp-plugin", "script-json", "json-ld", "html-scrape"}},
  };
  for (const auto& c : cases) {
    Calls calls;
    // Each fake fails by default, so the engine runs through all candidates and calls.names shows
    // the full order.
    const auto result = engine_of(calls).resolve(c.url, c.captured, app::AppConfig{});
    EXPECT_FALSE(result) << c.name;
    EXPECT_EQ(calls.names, c.tried) << c.name;
    for (const auto& seen : calls.captured) {
      EXPECT_EQ(seen, c.captured) << c.name << ": the whole captured list reaches every extractor";
    }
  }
}

TEST(IntelligenceEngine, AcceptsOnlyUsableResults) {
  struct Case {
    std::string name;
    ResolvedMedia first;  // what yt-dlp-plugin, tried first for the URL, returns
    bool accepted;
  };
  // A YtDlp result needs at least one stream, even one with an empty URL. A Native result needs a
  // stream with a media URL, and the others may be page URLs.
  const std::vector<Case> cases = {
      {"yt-dlp strategy with a page URL stream",
       media_with("yt-dlp-plugin", DownloadStrategy::YtDlp, {stream_at("")}), true},
      {"native with a media URL among page URLs",
       media_with("yt-dlp-plugin", DownloadStrategy::Native,
                  {stream_at("https://example.org/page"), stream_at("https://cdn.example.org/a.mp4")}),
       true},
      {"native with page URLs only",
       media_with("yt-dlp-plugin", DownloadStrategy::Native,
                  {stream_at("https://example.org/page"), stream_at("https://example.org/other")}),
       false},
      {"yt-dlp strategy without streams", media_with("yt-dlp-plugin", DownloadStrategy::YtDlp, {}), false},
  };
  // script-json is next in line for a known platform, so a refused first result must end in this
  // one after exactly two calls.
  const ResolvedMedia fallback =
      media_with("script-json", DownloadStrategy::Native, {stream_at("https://cdn.example.org/b.webm")});
  for (const auto& c : cases) {
    Calls calls;
    const auto engine = engine_of(calls, {{"yt-dlp-plugin", returns(c.first)}, {"script-json", returns(fallback)}});
    const auto result = engine.resolve(kYouTube, {}, app::AppConfig{});
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(*result, c.accepted ? c.first : fallback) << c.name;
    EXPECT_EQ(calls.names.size(), c.accepted ? 1u : 2u) << c.name;
  }
}

TEST(IntelligenceEngine, LogsEachOutcome) {
  Calls calls;
  const test::LogCapture log;
  const auto engine = engine_of(
      calls, {{"yt-dlp-plugin", returns(media_with("yt-dlp-plugin", DownloadStrategy::Native,
                                                   {stream_at("https://example.org/page")}))},
              {"script-json", returns(media_with("script-json", DownloadStrategy::Native, {}))},
              {"html-scrape", returns(media_with("html-scrape", DownloadStrategy::YtDlp,
                                                 {stream_at(""), stream_at("")}))}});
  // The spaces and the line break around the URL must be gone before it is logged or handed on.
  ASSERT_TRUE(engine.resolve("  https://www.youtube.com/watch?v=abc \n", {}, app::AppConfig{}));
  const std::string url(kYouTube);
  // Unusable streams and a failure each give a warning, while the empty script-json result gives
  // none and is followed at once by the next attempt.
  EXPECT_EQ(log.lines_of(kTarget),
            (std::vector<std::string>{
                "[INFO] IntelligenceEngine: trying extractor 'yt-dlp-plugin' for " + url,
                "[WARN] Extractor 'yt-dlp-plugin' returned unusable streams, continuing",
                "[INFO] IntelligenceEngine: trying extractor 'script-json' for " + url,
                "[INFO] IntelligenceEngine: trying extractor 'json-ld' for " + url,
                "[WARN] Extractor 'json-ld' failed: json-ld found nothing",
                "[INFO] IntelligenceEngine: trying extractor 'html-scrape' for " + url,
                "[INFO] IntelligenceEngine: resolved via 'html-scrape' (strategy=YtDlp, streams=2)",
            }));
  EXPECT_EQ(calls.urls, std::vector<std::string>(4, url)) << "extractors get the trimmed URL";
}

TEST(IntelligenceEngine, JoinsEveryFailureIntoOneSentence) {
  Calls calls;
  // yt-dlp-plugin has no entry and fails with the default text, so the four candidates cover a
  // plain failure, an empty result, page URLs only and an error of another kind.
  const auto engine = engine_of(
      calls, {{"script-json", returns(media_with("script-json", DownloadStrategy::Native, {}))},
              {"json-ld", returns(media_with("json-ld", DownloadStrategy::Native, {stream_at("https://e.org/p")}))},
              {"html-scrape", [](const platform::CancelToken&) -> app::Result<ResolvedMedia> {
                 return app::fail(app::AppError::http("connection refused"));
               }}});
  const auto result = engine.resolve(kYouTube, {}, app::AppConfig{});
  ASSERT_FALSE(result);
  const std::string joined =
      "yt-dlp-plugin: yt-dlp-plugin found nothing\n"
      "script-json: empty result\n"
      "json-ld: no downloadable media URL\n"
      "html-scrape: HTTP error: connection refused";
  // The expected text goes through friendly_error_message as well, so the test fixes the joined
  // input and its order and leaves the final wording to that function.
  EXPECT_EQ(result.error(), app::AppError::other(app::friendly_error_message(joined)));
}

TEST(IntelligenceEngine, NoCandidateForAnUnfetchableUrl) {
  Calls calls;
  // None of the fakes accepts an ftp URL, so the error comes from the empty candidate list and not
  // from joined failures.
  const auto result = engine_of(calls).resolve("ftp://example.org/file", {}, app::AppConfig{});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), app::AppError::other("No extractor available for this URL"));
  EXPECT_TRUE(calls.names.empty());
}

TEST(IntelligenceEngine, CookiePrecheck) {
  const auto existing_file = std::filesystem::path(testing::TempDir()) / "precheck-cookies.txt";
  // The unnamed stream is closed at the end of this statement, so the file is complete on disk
  // before the engine looks for it.
  std::ofstream(existing_file) << "# Netscape HTTP Cookie File\n";
  struct Case {
    std::string name;
    std::string url;
    std::optional<std::filesystem::path> cookies_file;
    std::optional<std::string> cookies_from_browser;
    std::vector<std::string> captured;
    std::optional<std::string> refused_for;  // the site named in the message, when refused
  };
  // Cookies count as set only when the file exists or the browser name is more than blanks.
  // Captured media lifts the requirement; other captured URLs do not.
  const std::vector<Case> cases = {
      {"no cookie settings", std::string(kBilibili), {}, {}, {}, "Bilibili"},
      {"missing file and blank browser", std::string(kBilibili), "/nonexistent/cookies.txt", "  ", {}, "Bilibili"},
      {"empty file setting", std::string(kBilibili), "", {}, {}, "Bilibili"},
      {"display name of the site", "https://v.qq.com/x/cover/abc.html", {}, {}, {}, "Tencent Video"},
      {"browser cookies", std::string(kBilibili), {}, "edge", {}, std::nullopt},
      {"existing cookies file", std::string(kBilibili), existing_file, {}, {}, std::nullopt},
      {"captured media", std::string(kBilibili), {}, {}, {"https://cdn.example.org/a.m3u8"}, std::nullopt},
      {"captured non-media does not count", std::string(kBilibili), {}, {}, {"https://example.org/"}, "Bilibili"},
      {"exempt site", "https://www.acfun.cn/v/ac12345", {}, {}, {}, std::nullopt},
      {"other sites are exempt", std::string(kYouTube), {}, {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    Calls calls;
    app::AppConfig settings;
    settings.cookies_file = c.cookies_file;
    settings.cookies_from_browser = c.cookies_from_browser;
    const test::LogCapture log;
    const auto result = engine_of(calls).resolve(c.url, c.captured, settings);
    // Allowed cases fail too, as each fake fails by default. What tells them from refused ones is
    // the calls list, which stays empty only after a refusal.
    ASSERT_FALSE(result) << c.name;
    if (c.refused_for) {
      EXPECT_EQ(result.error(),
                app::AppError::yt_dlp(*c.refused_for +
                                      " requires cookies. Set cookies.txt (or browser cookies) in Settings, then "
                                      "retry. Or open the page in Browser Probe, play the video, and download a "
                                      "captured link."))
          << c.name;
      EXPECT_TRUE(calls.names.empty()) << c.name << ": nothing may be fetched";
      EXPECT_TRUE(log.lines().empty()) << c.name;
    } else {
      EXPECT_FALSE(calls.names.empty()) << c.name;
    }
  }
}

// An extractor that blocks in a real transfer to a server that never answers.
Outcome fetches(const std::string& url) {
  return [url](const platform::CancelToken& cancel) -> app::Result<ResolvedMedia> {
    // The token goes into the fetch, which is how the deadline can reach a transfer that is
    // already waiting.
    auto page = fetch_page(url, ExtractContext{}, cancel);
    if (!page) {
      return app::fail(page.error());
    }
    return media_with("script-json", DownloadStrategy::YtDlp, {stream_at(url)});
  };
}

// An extractor that blocks waiting for a child process that would run for a minute.
Outcome runs_a_long_child(platform::ProcessId& pid) {
  // Holds pid by reference, so the caller's variable has to outlive the engine's run.
  return [&pid](const platform::CancelToken& cancel) -> app::Result<ResolvedMedia> {
    auto child = platform::Child::spawn({.program = "sleep", .args = {"60"}});
    if (!child) {
      return app::fail(app::AppError::io(child.error()));
    }
    // Stored before the wait, since the test needs the id of a child whose wait is cut short.
    pid = child->pid();
    child->wait(cancel);
    return app::fail(app::AppError::other("child ended"));
  };
}

TEST(ResolveWithTimeout, DeadlineAbortsARunningTransfer) {
  test::SilentServer server;
  Calls calls;
  const auto engine = engine_of(calls, {{"yt-dlp-plugin", fetches(server.url("/page"))}});
  const auto started = std::chrono::steady_clock::now();
  // The empty braces are the captured list and a token that nobody cancels, so the 300 ms deadline
  // is what has to end this run.
  const auto result = resolve_with_timeout(engine, kYouTube, {}, app::AppConfig{}, {}, 300ms);
  const auto elapsed = std::chrono::steady_clock::now() - started;

  ASSERT_FALSE(result);
  // The text is fixed and does not follow the deadline passed in, which is 300 ms here.
  EXPECT_EQ(result.error(),
            app::AppError::other("Probe timed out after 50s (site too slow, blocked, or needs cookies)"));
  EXPECT_LT(elapsed, 10s) << "the transfer must stop at the deadline, not at its own 30 s limit";
  EXPECT_TRUE(server.wait_client_closed(10s)) << "the connection must be closed";
  EXPECT_EQ(calls.names, std::vector<std::string>{"yt-dlp-plugin"}) << "no extractor starts after the deadline";
}

TEST(ResolveWithTimeout, DeadlineKillsARunningChild) {
  platform::ProcessId pid = 0;
  Calls calls;
  const auto engine = engine_of(calls, {{"yt-dlp-plugin", runs_a_long_child(pid)}});
  const auto started = std::chrono::steady_clock::now();
  const auto result = resolve_with_timeout(engine, kYouTube, {}, app::AppConfig{}, {}, 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().payload(), "Probe timed out after 50s (site too slow, blocked, or needs cookies)");
  // A pid of 0 must be ruled out first: kill(0, 0) addresses the caller's own process group and
  // would succeed, so the next check would fail for the wrong reason.
  ASSERT_NE(pid, 0u);
  // Signal 0 sends nothing and only asks whether the process exists. A child that has ended but
  // has not been waited for still exists, so it must have been reaped as well as killed.
  EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0) << "the child must be gone";
}

TEST(ResolveWithTimeout, FinishedAnalysisKeepsItsOutcome) {
  Calls calls;
  const auto media = media_with("yt-dlp-plugin", DownloadStrategy::YtDlp, {stream_at("")});
  const auto engine = engine_of(calls, {{"yt-dlp-plugin", returns(media)}});
  // With no token or deadline given, the defaults apply and the result comes back unchanged.
  EXPECT_EQ(resolve_with_timeout(engine, kYouTube, {}, app::AppConfig{}).value(), media);

  Calls failing_calls;
  const auto failed = resolve_with_timeout(engine_of(failing_calls), "ftp://x", {}, app::AppConfig{});
  // A failure that comes in time keeps its own message and is not turned into a time-out.
  EXPECT_EQ(failed.error(), app::AppError::other("No extractor available for this URL"));
}

TEST(ResolveWithTimeout, CallerCancelStopsBeforeTheNextExtractor) {
  Calls calls;
  platform::CancelToken cancel;
  // The extractor ignores the token it is handed and cancels the caller's own, then fails like an
  // ordinary attempt. Without the cancel the engine would go on to script-json, so a single entry
  // in names shows that cancelling stops the run between attempts.
  const auto engine = engine_of(calls, {{"yt-dlp-plugin", [&](const platform::CancelToken&) -> app::Result<ResolvedMedia> {
                                           cancel.cancel();
                                           return app::fail(app::AppError::other("Download cancelled"));
                                         }}});
  const auto result = resolve_with_timeout(engine, kYouTube, {}, app::AppConfig{}, cancel);
  ASSERT_FALSE(result);
  EXPECT_EQ(calls.names, std::vector<std::string>{"yt-dlp-plugin"});
}

// The real extractors on a slow page naming an HLS stream, with a yt-dlp on the search path that takes longer to
// answer for its version than the analysis may last: the page reader succeeds only after the deadline, having
// decided its strategy without yt-dlp's answer.
TEST(ResolveWithTimeout, ASuccessAfterTheDeadlineIsATimeOut) {
  test::TempDir root;
  // An empty tools folder keeps the lookup from finding a yt-dlp there, so the slow script on PATH
  // is the one in use.
  platform::override_exe_dir_for_testing(root.path() / "app");
  std::filesystem::create_directories(root.path() / "app");
  test::write_script(root.path() / "bin", "yt-dlp", "sleep 5\necho 2024.01.01\n");
  test::ScopedEnv env;
  // The system folders stay on the path because the script itself needs sleep.
  env.set("PATH", (root.path() / "bin").string() + ":/usr/bin:/bin");
  test::LoopbackServer server;
  // The 300 ms pause is well inside the 1500 ms limit, so the page itself can arrive in time and
  // it is the wait for yt-dlp that runs past the deadline.
  server.routes().Get("/watch", [&](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(300ms);
    response.set_content("<html><head><title>Slow</title></head><body><video><source src=\"" +
                             server.url("/hls/master.m3u8") + "\" type=\"application/x-mpegURL\"></video></body></html>",
                         "text/html");
  });
  server.start();

  const auto result =
      resolve_with_timeout(make_intelligence_engine(), server.url("/watch"), {}, app::AppConfig{}, {}, 1500ms);
  // Cleared before the assertion, which leaves the function on failure and would otherwise leave
  // the override in place for later tests.
  platform::override_exe_dir_for_testing({});
  ASSERT_FALSE(result) << "resolved via " << result->resolver << " with strategy "
                       << records::debug_name(result->strategy);
  EXPECT_EQ(result.error(),
            app::AppError::other("Probe timed out after 50s (site too slow, blocked, or needs cookies)"));
}

}  // namespace
}  // namespace vd::engine::intelligence
