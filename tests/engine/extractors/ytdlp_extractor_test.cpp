/*
 * Covers the extractor that hands a page to yt-dlp, from the choice of URLs to the finished
 * result. The plain tests call can_handle, the step that turns format rows into streams, and the
 * one that picks the probe's settings. The YtDlpExtractorRun tests put a fake yt-dlp in a
 * temporary folder, give it an answer, call extract and check the result or the recorded command
 * line. The answer must be installed before extract runs.
 */
#include "engine/extractors/ytdlp_extractor.h"

#include <algorithm>
#include <array>

#include <gtest/gtest.h>

#include "platform/folders.h"
#include "support/fake_ytdlp.h"
#include "support/temp_dir.h"

namespace vd::engine::extractors {
namespace {

namespace fs = std::filesystem;
using intelligence::FormatInfo;
using intelligence::MediaStream;
using intelligence::StreamKind;
using intelligence::StreamProtocol;

TEST(YtDlpExtractorCanHandle, TakesHttpPagesThatAreNotMedia) {
  const YtDlpExtractor extractor;
  // The captured media URL is there to show that it has no say: all rows share this context, and
  // the page URL alone decides.
  const intelligence::ExtractContext context{.captured_urls = {"https://127.0.0.1/a.mp4"}};
  struct Case {
    std::string_view url;
    bool handled;
  };
  constexpr std::array<Case, 10> cases = {{
      {"https://127.0.0.1/watch?v=1", true},
      {"HTTPS://127.0.0.1/watch?v=1", false},
      {"http://a", true},
      {"http://", true},
      {"https:/", false},
      {" https://127.0.0.1/watch", false},
      {"ftp://127.0.0.1/watch", false},
      {"https://127.0.0.1/clip.mp4", false},
      {"https://127.0.0.1/live/index.m3u8?token=1", false},
      {"", false},
  }};
  for (const auto& [url, handled] : cases) {
    EXPECT_EQ(extractor.can_handle(url, context), handled) << url;
  }
  EXPECT_EQ(extractor.name(), "yt-dlp-plugin");
  EXPECT_EQ(extractor.priority(), 90);
}

TEST(YtDlpFormatStreams, CodecsDecideTheKindAndHeightTheWidth) {
  struct Case {
    FormatInfo row;
    MediaStream stream;
  };
  const auto stream = [](std::string id, StreamKind kind, std::optional<std::uint32_t> width,
                         std::optional<std::uint32_t> height, std::optional<std::string> codec) {
    return MediaStream{.format_id = std::move(id),
                       .url = "",
                       .protocol = StreamProtocol::YtDlpFormat,
                       .kind = kind,
                       .ext = "mp4",
                       .width = width,
                       .height = height,
                       .codec = std::move(codec)};
  };
  // A codec counts as present when it is given and is not "none". Video alone gives VideoOnly,
  // audio alone AudioOnly, and both or neither Muxed. The codec field takes the video codec as it
  // stands, even "none", and the audio codec only when the video one is absent. A width worked out
  // from the height is height * 16 / 9 rounded down: 480 gives 853 and 240 gives 426. The largest
  // 32-bit height would give about 7.6 billion, so its width is held at the 32-bit maximum.
  const std::array<Case, 8> cases = {{
      {{"137", "mp4", "1920x1080", 1080, std::nullopt, "avc1.640028", "none"},
       stream("137", StreamKind::VideoOnly, 1920, 1080, "avc1.640028")},
      {{"251", "mp4", "audio only", std::nullopt, std::nullopt, "none", "opus"},
       stream("251", StreamKind::AudioOnly, std::nullopt, std::nullopt, "none")},
      {{"140", "mp4", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "mp4a.40.2"},
       stream("140", StreamKind::AudioOnly, std::nullopt, std::nullopt, "mp4a.40.2")},
      {{"18", "mp4", std::nullopt, 480, std::nullopt, "avc1.42001E", "mp4a.40.2"},
       stream("18", StreamKind::Muxed, 853, 480, "avc1.42001E")},
      {{"http", "mp4", std::nullopt, 240}, stream("http", StreamKind::Muxed, 426, 240, std::nullopt)},
      {{"x", "mp4", std::nullopt, std::nullopt, std::nullopt, "none", "none"},
       stream("x", StreamKind::Muxed, std::nullopt, std::nullopt, "none")},
      {{"v", "mp4", std::nullopt, 0, std::nullopt, "vp9"}, stream("v", StreamKind::VideoOnly, 0, 0, "vp9")},
      {{"big", "mp4", std::nullopt, 4294967295U}, stream("big", StreamKind::Muxed, 4294967295U, 4294967295U, {})},
  }};
  for (const auto& [row, expected] : cases) {
    const auto streams = ytdlp_format_streams({row});
    ASSERT_EQ(streams.size(), 1U) << row.format_id;
    EXPECT_EQ(streams.front(), expected) << row.format_id;
  }
  const FormatInfo labelled{"22", "webm", "1280x720", 720, 5000, "vp9", "opus", "720p"};
  // The same row twice gives two streams, so this step does not drop duplicates.
  const auto streams = ytdlp_format_streams({labelled, labelled});
  ASSERT_EQ(streams.size(), 2U);
  EXPECT_EQ(streams[1].ext, "webm");
  EXPECT_EQ(streams[1].label, "720p");
  EXPECT_EQ(streams[1].filesize, 5000U);
  EXPECT_EQ(streams[1].width, 1280U);
  EXPECT_FALSE(streams[1].bitrate);
  EXPECT_TRUE(streams[1].headers.empty());
}

TEST(YtDlpProbeSettings, OnlyTheProxyAndCookieOptionsComeFromTheContext) {
  const intelligence::ExtractContext context{.captured_urls = {"https://127.0.0.1/a.mp4"},
                                             .proxy = "socks5://127.0.0.1:1080",
                                             .cookies_file = fs::path("/tmp/cookies.txt"),
                                             .cookies_from_browser = "firefox",
                                             .user_agent = "agent"};
  // Starting from the defaults and comparing whole objects means that any other setting changed by
  // the context fails the test.
  app::AppConfig expected{};
  expected.proxy = "socks5://127.0.0.1:1080";
  expected.cookies_file = fs::path("/tmp/cookies.txt");
  expected.cookies_from_browser = "firefox";
  EXPECT_EQ(ytdlp_probe_settings(context), expected);
  EXPECT_EQ(ytdlp_probe_settings({}), app::AppConfig{});
}

// The extractor runs the video probe against a fake yt-dlp in the tools folder.
class YtDlpExtractorRun : public ::testing::Test {
 protected:
  void SetUp() override { platform::override_exe_dir_for_testing(exe_.path()); }
  // The folder override is set outside this object and would outlast it, so it is cleared before
  // the next test.
  void TearDown() override { platform::override_exe_dir_for_testing({}); }

  // Sets what the fake prints on each output and the exit code it ends with. Both files are
  // written first, as install_answer is given their paths.
  void answer(std::string_view json, int code = 0, std::string_view stderr_text = {}) {
    test::write_file(exe_ / "answer.json", json);
    test::write_file(exe_ / "answer.err", stderr_text);
    ytdlp_.install_answer(exe_ / "answer.json", code, exe_ / "answer.err");
  }

  test::TempDir exe_;
  // Must stay below exe_: members are built in the order of declaration, and this one needs the
  // folder's path.
  test::FakeYtdlp ytdlp_{exe_.path()};
  const YtDlpExtractor extractor_;
};

TEST_F(YtDlpExtractorRun, ResultKeepsTheGivenUrlAndAlwaysGoesThroughYtdlp) {
  // The sb row has "none" for both codecs and gives no stream, so two of the three rows are left.
  // The last row has a height but no width, and 1080 * 16 / 9 gives the 1920 checked below.
  answer(R"({"title":"Clip","uploader":"U","duration":61,"thumbnail":"https://127.0.0.1/t.jpg",
             "formats":[{"format_id":"sb","vcodec":"none","acodec":"none"},
                        {"format_id":"30280","ext":"m4a","vcodec":"none","acodec":"mp4a.40.2","filesize":900},
                        {"format_id":"100026","ext":"mp4","height":1080,"vcodec":"av01.0.08M.08","acodec":"none",
                         "format_note":"1080P"}]})");
  // source_url must keep the query and fragment, while the last argument on the command line is
  // the same address without them.
  const std::string page = "https://www.bilibili.com/video/BV1xx411c7mD?p=2&spm=x#frag";
  const fs::path cookies = exe_ / "cookies.txt";
  test::write_file(cookies, "# Netscape HTTP Cookie File\n");
  const intelligence::ExtractContext context{
      .proxy = "http://127.0.0.1:3128", .cookies_file = cookies, .user_agent = "agent"};

  const auto media = extractor_.extract(page, context, {});
  ASSERT_TRUE(media) << media.error().debug();
  EXPECT_EQ(media->source_url, page);
  EXPECT_EQ(media->resolver, "yt-dlp-plugin");
  EXPECT_EQ(media->strategy, records::DownloadStrategy::YtDlp);
  EXPECT_EQ(media->platform, records::Platform::Bilibili);
  EXPECT_EQ(media->title, "Clip");
  EXPECT_EQ(media->uploader, "U");
  EXPECT_EQ(media->duration, 61U);
  EXPECT_EQ(media->thumbnail, "https://127.0.0.1/t.jpg");
  EXPECT_FALSE(media->description);
  ASSERT_EQ(media->streams.size(), 2U);
  EXPECT_EQ(media->streams[0].kind, StreamKind::AudioOnly);
  EXPECT_EQ(media->streams[0].codec, "none");
  EXPECT_EQ(media->streams[1].format_id, "100026");
  EXPECT_EQ(media->streams[1].width, 1920U);
  EXPECT_EQ(media->streams[1].label, "1080P");

  const auto args = ytdlp_.recorded_args();
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args.back(), "https://www.bilibili.com/video/BV1xx411c7mD");
  // Gives the argument after a flag, or an empty text when the flag is absent or comes last, so a
  // missing option fails the comparison instead of being read past the end.
  const auto after = [&](std::string_view flag) {
    const auto found = std::ranges::find(args, flag);
    return found == args.end() || found + 1 == args.end() ? std::string() : *(found + 1);
  };
  EXPECT_EQ(after("--proxy"), "http://127.0.0.1:3128");
  EXPECT_EQ(after("--cookies"), cookies.string());
}

TEST_F(YtDlpExtractorRun, NoFormatsIsAnEmptyYtdlpResult) {
  // A missing formats list is not an error here. The empty result is left for the caller to judge,
  // and the engine moves on when it gets one.
  answer(R"({"title":"Nothing here"})");
  const auto media = extractor_.extract("https://127.0.0.1:9/page", {}, {});
  ASSERT_TRUE(media) << media.error().debug();
  EXPECT_TRUE(media->streams.empty());
  EXPECT_EQ(media->strategy, records::DownloadStrategy::YtDlp);
  EXPECT_EQ(media->platform, records::Platform::Other);
}

TEST_F(YtDlpExtractorRun, ProbeErrorsPassUnchanged) {
  // The error keeps only the ERROR line, without the warning before it or the line break at its
  // end.
  answer("", 1, "WARNING: slow\nERROR: Unsupported URL: https://127.0.0.1:9/page\n");
  const auto media = extractor_.extract("https://127.0.0.1:9/page", {}, {});
  ASSERT_FALSE(media);
  EXPECT_EQ(media.error(), app::AppError::yt_dlp("ERROR: Unsupported URL: https://127.0.0.1:9/page"));
}

}  // namespace
}  // namespace vd::engine::extractors
