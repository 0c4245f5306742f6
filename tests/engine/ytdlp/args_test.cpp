#include "engine/ytdlp/args.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/logging.h"
#include "platform/folders.h"
#include "support/fake_tool.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vd::engine::ytdlp {
namespace {

namespace fs = std::filesystem;
using records::DownloadOptions;
using records::FormatOption;
using records::QualityPolicy;

const ArgList kFixedFlags{"--continue", "--no-playlist", "--newline", "--progress", "--print",
                          "before_dl:__MORLINT_MEDIA__%(width)sx%(height)s", "--print",
                          "after_move:__MORLINT_FILE__%(filepath)s", "--no-keep-fragments"};
constexpr std::string_view kYoutubePage = "https://www.youtube.com/watch?v=abc123";
constexpr std::string_view kOtherPage = "https://vids.example.org/watch/42";
constexpr std::string_view kAcceptLanguage = "Accept-Language:zh-CN,zh;q=0.9,en;q=0.8";

ArgList operator+(ArgList a, const ArgList& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A portable folder with a tools folder, an empty search path, a data folder and no proxy variables; two fake
// yt-dlp programs, one new enough for --js-runtimes and --remote-components and one that is not.
class YtdlpArgsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::override_exe_dir_for_testing(root_ / "exe");
    fs::create_directories(root_ / "bin");
    env_.set("PATH", (root_ / "bin").string()).set("XDG_DATA_HOME", (root_ / "data").string());
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"}) {
      env_.unset(name);
    }
    new_ytdlp_ = test::write_script(root_ / "new", "yt-dlp",
                                    "echo '  --js-runtimes RUNTIMES'; echo '  --remote-components COMPONENTS'");
    old_ytdlp_ = test::write_script(root_ / "old", "yt-dlp", "echo '  --cookies FILE'");
  }
  void TearDown() override { platform::override_exe_dir_for_testing({}); }

  fs::path tools_ffmpeg() {
    test::write_version_tool(root_ / "exe" / "3rd" / "ffmpeg", "ffmpeg", "ffmpeg version 5.1", 0, "-version");
    return root_ / "exe" / "3rd" / "ffmpeg";
  }
  void path_ffmpeg() { test::write_version_tool(root_ / "bin", "ffmpeg", "ffmpeg version 5.1", 0, "-version"); }
  fs::path probe_cookies() const { return root_ / "data" / "RizuviDodizEdivededir" / "probe-cookies.txt"; }
  std::string out() const { return (root_ / "out").string(); }

  ArgList build(const DownloadArgsRequest& request, const YtdlpCall& call) {
    auto args = build_download_args(request, settings_, call);
    EXPECT_TRUE(args) << args.error().debug();
    return args ? *args : ArgList{};
  }

  test::TempDir root_;
  test::ScopedEnv env_;
  app::AppConfig settings_;
  fs::path new_ytdlp_;
  fs::path old_ytdlp_;
};

TEST_F(YtdlpArgsTest, AudioOnlyYoutubePage) {
  const std::string ffmpeg = tools_ffmpeg().string();
  const test::LogCapture log;
  const auto args = build({.url = std::string(kYoutubePage),
                           .output_dir = root_ / "out",
                           .options = {.quality = "best", .format = FormatOption::AudioOnly}},
                          {.program = new_ytdlp_, .js_runtime = "deno:deno"});
  const ArgList expected =
      ArgList{"-o", out() + "/%(title)s.%(ext)s", "-x", "--audio-format", "mp3", "--audio-quality", "0"} +
      kFixedFlags +
      ArgList{"-N", "4", "--retries", "5", "--fragment-retries", "5", "--encoding", "utf-8", "--no-colors",
              "--ffmpeg-location", ffmpeg, "--cookies-from-browser", "chrome", "--js-runtimes", "deno:deno",
              "--add-header", "Referer:https://www.youtube.com/", "--add-header", std::string(kAcceptLanguage),
              "--add-header", "Origin:https://www.youtube.com", "--no-playlist", "--", std::string(kYoutubePage)};
  EXPECT_EQ(args, expected);
  EXPECT_EQ(log.lines_of(log::targets::kYtdlp),
            (std::vector<std::string>{"[INFO] YouTube: auto --cookies-from-browser chrome",
                                      "[INFO] YouTube: using yt-dlp default player clients",
                                      "[INFO] YouTube: using bundled EJS (no --remote-components)"}));
}

TEST_F(YtdlpArgsTest, YoutubeVideoExtrasOnlyForAYtdlpThatKnowsThem) {
  const DownloadArgsRequest request{.url = std::string(kYoutubePage),
                                    .output_dir = root_ / "out",
                                    .options = {.quality = "1080p"}};
  const YtdlpCall call{.player_clients = "web,android", .js_runtime = "node", .remote_components = "ejs:github"};
  const ArgList head =
      ArgList{"-o", out() + "/%(title)s [%(height)sp].%(ext)s", "-f",
              "bv*[height=1080]+ba/bestvideo*[height=1080]+bestaudio"} +
      kFixedFlags +
      ArgList{"-N", "4", "--retries", "5", "--fragment-retries", "5", "--encoding", "utf-8", "--no-colors",
              "--cookies-from-browser", "chrome", "--extractor-args", "youtube:player_client=web,android"};
  const ArgList tail{"--add-header", "Referer:https://www.youtube.com/", "--add-header", std::string(kAcceptLanguage),
                     "--add-header", "Origin:https://www.youtube.com", "--no-playlist", "--", std::string(kYoutubePage)};

  YtdlpCall new_call = call;
  new_call.program = new_ytdlp_;
  const ArgList with_extras = head + ArgList{"--remote-components", "ejs:github", "--js-runtimes", "node"} + tail;
  EXPECT_EQ(build(request, new_call), with_extras);

  YtdlpCall old_call = call;
  old_call.program = old_ytdlp_;
  EXPECT_EQ(build(request, old_call), head + tail);
}

TEST_F(YtdlpArgsTest, OtherSite4kFlexibleWithAndWithoutFfmpeg) {
  const DownloadArgsRequest request{
      .url = std::string(kOtherPage), .output_dir = root_ / "out", .options = {.quality = "4K"}};
  const ArgList tail = ArgList{"-N", "8", "--no-warnings", "--encoding", "utf-8", "--no-colors"};
  const ArgList end{"--no-playlist", "--", std::string(kOtherPage)};
  const ArgList output{"-o", out() + "/%(title)s.%(ext)s"};

  const YtdlpCall call{.program = new_ytdlp_};
  const ArgList without_ffmpeg =
      output + ArgList{"-f", "best[height<=2160][ext=mp4]/best[height<=2160]/best"} + kFixedFlags + tail + end;
  EXPECT_EQ(build(request, call), without_ffmpeg);

  path_ffmpeg();
  const ArgList merging = ArgList{"-f", "bestvideo[height<=2160]+bestaudio/best", "--merge-output-format", "mp4"};
  EXPECT_EQ(build(request, call), output + merging + kFixedFlags + tail + end);

  const std::string ffmpeg = tools_ffmpeg().string();
  const ArgList located = output + merging + kFixedFlags + tail + ArgList{"--ffmpeg-location", ffmpeg} + end;
  EXPECT_EQ(build(request, call), located);
}

TEST_F(YtdlpArgsTest, FormatSelectorTable) {
  struct Case {
    std::string_view url;
    std::string_view quality;
    QualityPolicy policy;
    bool ffmpeg;
    std::optional<std::string> page_url;
    std::optional<std::string> override_selector;
    std::string_view expected;
  };
  const std::string youku = "https://v.youku.com/v_show/id_XNTk.html";
  const std::vector<Case> cases{
      {youku, "8K", QualityPolicy::Exact, true, {}, {},
       "bestvideo[vcodec^=avc1][height=4320]+bestaudio/best[vcodec^=avc1][height=4320]/bestvideo[height=4320]+"
       "bestaudio/best[height=4320]"},
      {youku, "8K", QualityPolicy::Flexible, false, {}, {},
       "bestvideo[vcodec^=avc1][height<=1080]+bestaudio/best[vcodec^=avc1][height<=1080]/bestvideo[vcodec*=avc]"
       "[height<=1080]+bestaudio/best[ext=mp4][height<=1080]/best[height<=1080]/bestvideo[height<=1080]+bestaudio/"
       "best"},
      {youku, "best", QualityPolicy::Exact, true, {}, {},
       "bestvideo[vcodec^=avc1][height=1080]+bestaudio/best[vcodec^=avc1][height=1080]/bestvideo[height=1080]+"
       "bestaudio/best[height=1080]"},
      {"https://cdn.example.org/v.mp4", "720p", QualityPolicy::BestWithFallback, true, youku, {},
       "bestvideo[vcodec^=avc1][height<=720]+bestaudio/best[vcodec^=avc1][height<=720]/bestvideo[vcodec*=avc]"
       "[height<=720]+bestaudio/best[ext=mp4][height<=720]/best[height<=720]/bestvideo[height<=720]+bestaudio/best"},
      {kYoutubePage, "best", QualityPolicy::Flexible, false, {}, {}, "bestvideo+bestaudio"},
      {kYoutubePage, "720p", QualityPolicy::Exact, true, {}, {}, "bv*[height=720]+ba/bestvideo*[height=720]+bestaudio"},
      {kOtherPage, "best", QualityPolicy::Exact, true, {}, {}, "bestvideo+bestaudio/best"},
      {kOtherPage, "best", QualityPolicy::Exact, false, {}, {}, "best[ext=mp4]/best"},
      {kOtherPage, "high", QualityPolicy::Flexible, false, {}, {}, "best[ext=mp4]/best"},
      {kOtherPage, "1080p", QualityPolicy::Exact, true, {}, {},
       "bv*[height=1080]+ba/bestvideo*[height=1080]+bestaudio/best[height=1080]"},
      {kOtherPage, "1080p", QualityPolicy::Exact, false, {}, {}, "best[height=1080][ext=mp4]/best[height=1080]"},
      {kOtherPage, "1080p", QualityPolicy::Flexible, true, {}, {}, "bestvideo[height<=1080]+bestaudio/best"},
      {youku, "8K", QualityPolicy::Exact, true, {}, "  bestvideo[height=2160]  ", "bestvideo[height=2160]"},
      {kYoutubePage, "best", QualityPolicy::Exact, true, {}, " 18 ", "18"},
      {kOtherPage, "best", QualityPolicy::Exact, true, {}, "   ", "bestvideo+bestaudio/best"},
  };
  for (const auto& c : cases) {
    const DownloadArgsRequest request{.url = std::string(c.url),
                                      .options = {.quality = std::string(c.quality), .quality_policy = c.policy},
                                      .page_url = c.page_url,
                                      .format_override = c.override_selector};
    EXPECT_EQ(format_selector(request, c.ffmpeg), c.expected) << c.url << " " << c.quality;
  }
}

TEST_F(YtdlpArgsTest, YoutubeCdnStreamGetsNoCookiesButYoutubeHeaders) {
  settings_.cookies_from_browser = "firefox";
  const std::string cdn = "https://rr1---sn-abc.googlevideo.com/videoplayback?expire=1&mime=video%2Fmp4";
  const auto args = build({.url = cdn,
                           .output_dir = root_ / "out",
                           .options = {.quality = "1080p"},
                           .page_url = "  " + std::string(kYoutubePage) + " "},
                          {.program = new_ytdlp_, .js_runtime = "node"});
  const ArgList expected =
      ArgList{"-o", out() + "/%(title)s.%(ext)s", "-f", "best[height<=1080][ext=mp4]/best[height<=1080]/best"} +
      kFixedFlags +
      ArgList{"-N", "4", "--retries", "5", "--fragment-retries", "5", "--no-warnings", "--encoding", "utf-8",
              "--no-colors", "--add-header", "Referer:https://www.youtube.com/", "--add-header",
              std::string(kAcceptLanguage), "--add-header", "Origin:https://www.youtube.com", "--no-playlist",
              "--add-header", "Referer:" + std::string(kYoutubePage), "--add-header", std::string(kAcceptLanguage),
              "--add-header", "Origin:https://www.youtube.com", "--", cdn};
  EXPECT_EQ(args, expected);
}

TEST_F(YtdlpArgsTest, PageHeadersOnlyForAnotherPage) {
  const std::string media = "https://cdn.example.org/clip.mp4";
  for (const std::optional<std::string>& page :
       {std::optional<std::string>(media), std::optional<std::string>("https://cdn.example.org/other.m3u8"),
        std::optional<std::string>("   "), std::optional<std::string>()}) {
    const auto args = build({.url = media, .output_dir = root_ / "out", .options = {.quality = "best"}, .page_url = page},
                            {.program = new_ytdlp_});
    EXPECT_EQ(std::ranges::count(args, "--add-header"), 0) << page.value_or("(none)");
  }
  const auto args =
      build({.url = media, .output_dir = root_ / "out", .options = {.quality = "best"}, .page_url = std::string(kOtherPage)},
            {.program = new_ytdlp_});
  const ArgList tail{"--no-playlist", "--add-header", "Referer:" + std::string(kOtherPage), "--", media};
  EXPECT_TRUE(std::equal(tail.rbegin(), tail.rend(), args.rbegin())) << testing::PrintToString(args);
}

// The cookie arguments of a YouTube page for each combination of settings and probe export.
TEST_F(YtdlpArgsTest, CookieSources) {
  const fs::path cookies = root_ / "cookies.txt";
  test::write_file(cookies, "# Netscape HTTP Cookie File\n");
  struct Case {
    std::string_view name;
    std::optional<fs::path> cookies_file;
    std::optional<std::string> browser;
    std::optional<std::string> probe_text;
    ArgList expected;
  };
  const std::vector<Case> cases{
      {"cookies file", cookies, "firefox", {}, {"--cookies", cookies.string()}},
      {"missing cookies file", root_ / "gone.txt", "firefox", ".youtube.com\tTRUE\t/\tTRUE\t0\tSID\tx\n", {}},
      {"browser", {}, "firefox", {}, {"--cookies-from-browser", "firefox"}},
      {"browser none", {}, "none", ".youtube.com\tTRUE\t/\tTRUE\t0\tSID\tx\n", {}},
      {"browser empty", {}, "", {}, {}},
      {"probe export", {}, {}, ".youtube.com\tTRUE\t/\tTRUE\t0\tSAPISID\tx\n", {"--cookies", probe_cookies().string()}},
      {"probe export without YouTube cookies", {}, {}, ".example.org\tTRUE\t/\tTRUE\t0\ttheme\tx\n",
       {"--cookies-from-browser", "chrome"}},
      {"nothing", {}, {}, {}, {"--cookies-from-browser", "chrome"}},
  };
  for (const auto& c : cases) {
    fs::remove(probe_cookies());
    if (c.probe_text) {
      test::write_file(probe_cookies(), *c.probe_text);
    }
    settings_.cookies_file = c.cookies_file;
    settings_.cookies_from_browser = c.browser;
    const test::LogCapture log;
    ArgList args;
    push_common_args(args, settings_, std::string(kYoutubePage), {.program = new_ytdlp_});
    ArgList found;
    for (auto it = args.begin(); it != args.end(); ++it) {
      if (*it == "--cookies" || *it == "--cookies-from-browser") {
        found = {*it, *(it + 1)};
      }
    }
    EXPECT_EQ(found, c.expected) << c.name;
    if (c.name == "missing cookies file") {
      EXPECT_EQ(log.lines_of(log::targets::kYtdlp).front(), "[WARN] Cookies file not found: " + (root_ / "gone.txt").string());
    }
  }
}

TEST_F(YtdlpArgsTest, SubtitlesSpeedLimitAndPercentFolder) {
  settings_.download_subtitles = true;
  settings_.speed_limit = "";
  const auto on_by_settings = build(
      {.url = std::string(kOtherPage), .output_dir = root_ / "100% fun", .options = {.quality = "best"}},
      {.program = new_ytdlp_});
  EXPECT_EQ(on_by_settings[1], (root_ / "100%% fun").string() + "/%(title)s.%(ext)s");
  // The task's stem names the file; its "%" is text too.
  const auto named = build({.url = std::string(kOtherPage),
                            .output_dir = root_ / "100% fun",
                            .options = {.quality = "best"},
                            .file_stem = "50% off (1)"},
                           {.program = new_ytdlp_});
  EXPECT_EQ(named[1], (root_ / "100%% fun").string() + "/50%% off (1).%(ext)s");
  const auto youtube = build({.url = std::string(kYoutubePage),
                              .output_dir = root_ / "out",
                              .options = {.quality = "best"},
                              .file_stem = "Clip"},
                             {.program = old_ytdlp_});
  EXPECT_EQ(youtube[1], out() + "/Clip [%(height)sp].%(ext)s");
  const ArgList expected_middle{"--limit-rate", "", "--write-subs", "--write-auto-subs", "--sub-langs",
                                "en.*,zh-Hans.*,zh-Hant.*,zh.*", "--convert-subs", "srt"};
  EXPECT_NE(std::ranges::search(on_by_settings, expected_middle).begin(), on_by_settings.end())
      << testing::PrintToString(on_by_settings);

  struct Case {
    std::optional<bool> wanted;
    std::optional<std::string> langs;
    bool setting;
    std::optional<std::string> expected_langs;
  };
  const std::vector<Case> cases{
      {false, "fr", true, {}},
      {{}, {}, false, {}},
      {true, "", false, "en.*,zh-Hans.*,zh-Hant.*,zh.*"},
      {true, "fr,de", false, "fr,de"},
      {{}, "it", true, "it"},
  };
  for (const auto& c : cases) {
    settings_.download_subtitles = c.setting;
    const auto args = build({.url = std::string(kOtherPage),
                             .output_dir = root_ / "out",
                             .options = {.quality = "best", .download_subtitles = c.wanted, .subtitle_langs = c.langs}},
                            {.program = new_ytdlp_});
    const auto at = std::ranges::find(args, "--sub-langs");
    EXPECT_EQ(at == args.end() ? std::nullopt : std::optional<std::string>(*(at + 1)), c.expected_langs)
        << c.wanted.value_or(false) << " " << c.langs.value_or("(none)");
  }
}

TEST_F(YtdlpArgsTest, OnlyHttpUrlsAndNeverAsAnOption) {
  for (std::string_view url : {"-x --exec rm", "--exec=evil https://a", "ftp://host/file.mp4", "file:///etc/passwd",
                               "javascript:alert(1)", ""}) {
    const auto args = build_download_args({.url = std::string(url), .options = {.quality = "best"}}, settings_,
                                          {.program = new_ytdlp_});
    ASSERT_FALSE(args) << url;
    EXPECT_EQ(args.error().kind(), app::ErrorKind::InvalidUrl) << url;
  }
  const auto upper = build({.url = " HTTPS://vids.example.org/a ", .options = {.quality = "best"}}, {.program = new_ytdlp_});
  ASSERT_GE(upper.size(), 2u);
  EXPECT_EQ((ArgList{upper.end() - 2, upper.end()}), (ArgList{"--", "HTTPS://vids.example.org/a"}));
}

TEST_F(YtdlpArgsTest, ProxyChoice) {
  struct Case {
    std::optional<std::string> setting;
    std::optional<std::string> override_proxy;
    std::optional<std::string> expected;
    std::string_view log_line;
  };
  const std::vector<Case> cases{
      {"  http://127.0.0.1:7890 ", {}, "http://127.0.0.1:7890", ""},
      {"   ", {}, {}, ""},
      {"http://127.0.0.1:7890", "socks5://u:secret@127.0.0.1:1080", "socks5://u:secret@127.0.0.1:1080",
       "[INFO] YouTube: using proxy override socks5://127.0.0.1:1080"},
      {"http://127.0.0.1:7890", "", {}, "[INFO] YouTube: not using proxy (direct / TUN)"},
  };
  for (const auto& c : cases) {
    settings_.proxy = c.setting;
    const test::LogCapture log;
    EXPECT_EQ(ytdlp_proxy(settings_, c.override_proxy), c.expected) << c.setting.value_or("(none)");
    const auto lines = log.lines_of(log::targets::kYtdlp);
    EXPECT_EQ(lines.empty() ? "" : lines.front(), c.log_line);
  }
  settings_.proxy = "http://127.0.0.1:7890";
  ArgList args;
  push_common_args(args, settings_, std::string(kOtherPage), {.program = new_ytdlp_, .proxy_override = ""});
  EXPECT_EQ(std::ranges::find(args, "--proxy"), args.end());
}

TEST_F(YtdlpArgsTest, ProbeCookiesStandInForMissingSettings) {
  const fs::path exported = root_ / "probe.txt";
  const fs::path own = root_ / "own.txt";
  test::write_file(exported, "x");
  test::write_file(own, "x");
  settings_.cookies_from_browser = "firefox";

  settings_.cookies_file = own;
  EXPECT_EQ(config_with_probe_cookies(settings_, exported), settings_);

  settings_.cookies_file = root_ / "gone.txt";
  auto replaced = config_with_probe_cookies(settings_, exported);
  EXPECT_EQ(replaced.cookies_file, exported);
  EXPECT_EQ(replaced.cookies_from_browser, std::nullopt);

  EXPECT_EQ(config_with_probe_cookies(settings_, root_ / "no-export.txt"), settings_);
  EXPECT_EQ(config_with_probe_cookies(settings_, std::nullopt), settings_);
}

TEST_F(YtdlpArgsTest, LoggedCommandLinesHideSecrets) {
  const std::string line = loggable_command_line(
      "yt-dlp", {"--proxy", "http://user:secret@127.0.0.1:8080", "--add-header", "Cookie: SID=abc", "--", "https://a/"});
  EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  EXPECT_EQ(line.find("SID=abc"), std::string::npos) << line;
  EXPECT_NE(line.find("127.0.0.1:8080"), std::string::npos) << line;
}

TEST(ProbeQueue, HasTwoPermits) { EXPECT_EQ(probe_queue().permits(), 2u); }

}  // namespace
}  // namespace vd::engine::ytdlp
