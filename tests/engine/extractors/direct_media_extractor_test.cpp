/*
 * Checks how a direct media URL, or the best URL captured from a page, becomes a list of streams.
 * The first three tests call the helper functions for protocol, title and variant labels with
 * plain values. The DirectMediaExtract tests then run the whole extractor against the fixture's
 * context_ and host_. A test therefore sets captured_urls, puts answers on host_ or installs
 * yt-dlp before it calls extract(), because the result depends on that state.
 */
#include "engine/extractors/direct_media_extractor.h"

#include <array>
#include <string>

#include <gtest/gtest.h>

#include "app/logging.h"
#include "extractor_fixture.h"
#include "support/log_capture.h"

namespace vd::engine::extractors {
namespace {

using intelligence::MediaStream;
using intelligence::StreamProtocol;
using records::DownloadStrategy;

// The three variants differ on purpose. The first has neither name nor resolution, the second has
// both, and the third has only a resolution, a tag line ending in CRLF and an absolute URI.
// Together they reach each way of labelling a variant and both ways of forming its URL.
constexpr std::string_view kMaster =
    "#EXTM3U\n"
    "#EXT-X-VERSION:3\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=400000\n"
    "low/index.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=2000000,RESOLUTION=1920x1080,NAME=\"HD\"\n"
    "hd/index.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=1200000,RESOLUTION=1280x720\r\n"
    "https://cdn.example.test/abs/720.m3u8\n";

// Segments only, with no EXT-X-STREAM-INF tag, so the probe succeeds but finds no variants.
constexpr std::string_view kMediaPlaylist =
    "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4.0,\nseg0.ts\n#EXTINF:4.0,\nseg1.ts\n#EXT-X-ENDLIST\n";

// Neither tag has its URI on the very next line: a blank line follows the first, and the text ends
// after the second. The low/index.m3u8 line after the blank one must not be taken as the first
// variant's URI.
constexpr std::string_view kMasterWithoutUris =
    "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=400000\n\nlow/index.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=800000\n";

constexpr std::string_view kPlaylistType = "application/vnd.apple.mpegurl";

TEST(DirectMediaProtocol, SubstringsAnywhereFirstHitWins) {
  struct Case {
    std::string_view url;
    StreamProtocol protocol;
  };
  constexpr std::array<Case, 8> cases = {{
      {"https://cdn.example.test/live/INDEX.M3U8?x=1", StreamProtocol::Hls},
      {"https://cdn.example.test/play?type=application/x-mpegURL", StreamProtocol::Hls},
      {"https://cdn.example.test/a.m3u8/b.mp4", StreamProtocol::Hls},
      {"https://cdn.example.test/dash/manifest.mpd?alt=a.webm", StreamProtocol::Dash},
      {"https://cdn.example.test/clip.webm", StreamProtocol::WebM},
      {"https://cdn.tsmedia.example.test/clip.mp4", StreamProtocol::MpegTs},
      {"https://cdn.example.test/seg/0001.ts", StreamProtocol::MpegTs},
      {"https://cdn.example.test/clip.mp4", StreamProtocol::Progressive},
  }};
  for (const auto& c : cases) {
    EXPECT_EQ(direct_media_protocol(c.url), c.protocol) << c.url;
  }
}

// The last slash is looked for in the whole URL, query included, and only then is the rest cut at
// the question mark. So watch?next=/a/b?c=1 first gives b?c=1 and then b, not watch. A trailing
// slash leaves an empty title, a text without a slash is used from its start, and a fragment such
// as #t=3 stays.
TEST(DirectMediaTitle, TextAfterTheLastSlashBeforeTheQuery) {
  struct Case {
    std::string_view url;
    std::string_view title;
  };
  constexpr std::array<Case, 6> cases = {{
      {"https://cdn.example.test/media/video.mp4?sig=abc", "video.mp4"},
      {"https://cdn.example.test/media/", ""},
      {"https://www.example.test/watch?v=1", "watch"},
      {"https://www.example.test/watch?next=/a/b?c=1", "b"},
      {"no-slash.mp4?x", "no-slash.mp4"},
      {"https://cdn.example.test/v.mp4#t=3", "v.mp4#t=3"},
  }};
  for (const auto& c : cases) {
    EXPECT_EQ(direct_media_title(c.url), c.title) << c.url;
  }
}

// A variant's name comes first, then its height, then its position. Positions in labels count from
// one while format_id counts from zero, so the first entry is both "Variant 1" and hls-0. The
// index in format_id is the place in the list, whichever label was chosen.
TEST(DirectMediaVariants, LabelsFromNameHeightOrPosition) {
  const auto streams = collect_variant_streams({
      {.url = "https://h.test/0.m3u8", .height = std::nullopt, .width = std::nullopt, .bandwidth = 1, .name = {}},
      {.url = "https://h.test/1.m3u8", .height = 1080, .width = 1920, .bandwidth = 2, .name = "HD"},
      {.url = "https://h.test/2.m3u8", .height = 720, .width = 1280, .bandwidth = std::nullopt, .name = {}},
  });
  ASSERT_EQ(streams.size(), 3U);
  EXPECT_EQ(streams[0], (MediaStream{.format_id = "hls-0",
                                     .url = "https://h.test/0.m3u8",
                                     .protocol = StreamProtocol::Hls,
                                     .ext = "mp4",
                                     .label = "Variant 1",
                                     .bitrate = 1}));
  EXPECT_EQ(streams[1].label, "HD");
  EXPECT_EQ(streams[1].width, 1920U);
  EXPECT_EQ(streams[2].label, "720p");
  EXPECT_EQ(streams[2].format_id, "hls-2");
}

class DirectMediaExtract : public ExtractorTest {
 protected:
  // Each call uses a new extractor, so anything carried from one call to the next lives in
  // context_, host_ or the tools folder. The default token is one that nobody has cancelled.
  app::Result<intelligence::ResolvedMedia> extract(std::string_view url, const platform::CancelToken& cancel = {}) {
    return DirectMediaExtractor().extract(url, context_, cancel);
  }
};

TEST_F(DirectMediaExtract, NameAndChoiceOfUrls) {
  const DirectMediaExtractor extractor;
  EXPECT_EQ(extractor.name(), "direct-media");
  EXPECT_EQ(extractor.priority(), 100);
  EXPECT_TRUE(extractor.can_handle("https://cdn.example.test/a.mp4", context_));
  EXPECT_FALSE(extractor.can_handle("https://www.example.test/watch", context_));
  // The same page URL that was refused above is now accepted. One captured media URL is enough,
  // even when it comes after a script.
  context_.captured_urls = {"https://www.example.test/app.js", "https://cdn.example.test/live/index.m3u8"};
  EXPECT_TRUE(extractor.can_handle("https://www.example.test/watch", context_));
}

// The query is dropped from the title only. Both source_url and the stream's URL must keep
// sig=abc, as they are compared in full.
TEST_F(DirectMediaExtract, ProgressiveUrlIsOneStream) {
  const auto media = extract("https://cdn.example.test/media/video.mp4?sig=abc");
  ASSERT_TRUE(media) << media.error().display();
  EXPECT_EQ(media->title, "video.mp4");
  EXPECT_EQ(media->source_url, "https://cdn.example.test/media/video.mp4?sig=abc");
  EXPECT_EQ(media->resolver, "direct-media");
  EXPECT_EQ(media->strategy, DownloadStrategy::Native);
  EXPECT_EQ(media->thumbnail, std::nullopt);
  EXPECT_EQ(media->platform, records::Platform::Other);
  ASSERT_EQ(media->streams.size(), 1U);
  EXPECT_EQ(media->streams[0], (MediaStream{.format_id = "direct-0",
                                            .url = "https://cdn.example.test/media/video.mp4?sig=abc",
                                            .protocol = StreamProtocol::Progressive,
                                            .ext = "mp4",
                                            .label = "Direct media URL"}));
}

// The capture with 1080 in its path wins over the one with 360, although it is listed second, and
// the script is ignored. The title still comes from the page URL, so it is "watch" and not
// "a.mp4".
TEST_F(DirectMediaExtract, PageUrlTakesTheBestCapture) {
  context_.captured_urls = {"https://cdn.example.test/low/360/a.mp4", "https://cdn.example.test/hi/1080/a.mp4",
                            "https://cdn.example.test/player.js"};
  const auto media = extract("https://www.example.test/videos/watch?v=1");
  ASSERT_TRUE(media) << media.error().display();
  EXPECT_EQ(media->title, "watch");
  ASSERT_EQ(media->streams.size(), 1U);
  EXPECT_EQ(media->streams[0].url, "https://cdn.example.test/hi/1080/a.mp4");

  // A captured .ts segment does not count as media here, although direct_media_protocol() gives
  // MpegTs for such a URL. With only a script and a segment left, the extraction fails.
  context_.captured_urls = {"https://cdn.example.test/player.js", "https://cdn.example.test/seg/1.ts"};
  EXPECT_EQ(extract("https://www.example.test/videos/watch?v=1").error(),
            app::AppError::other("No direct media URL found"));
}

// The fixture leaves yt-dlp unavailable, yet DASH still selects it. HLS differs: without yt-dlp it
// stays Native, as the master playlist test shows.
TEST_F(DirectMediaExtract, DashGoesToYtDlpEvenWithoutIt) {
  const auto media = extract("https://cdn.example.test/dash/manifest.mpd");
  ASSERT_TRUE(media);
  EXPECT_EQ(media->strategy, DownloadStrategy::YtDlp);
  EXPECT_EQ(media->streams.at(0).protocol, StreamProtocol::Dash);
}

// The streams keep the playlist's order and are not sorted by bandwidth: 400000, then 2000000,
// then 1200000. Relative URIs resolve against the playlist's folder, so low/index.m3u8 becomes
// /hls/low/index.m3u8.
TEST_F(DirectMediaExtract, MasterPlaylistGivesOneStreamPerVariant) {
  host_.put("/hls/master.m3u8", std::string(kMaster), std::string(kPlaylistType));
  const auto media = extract(host_.url("/hls/master.m3u8"));
  ASSERT_TRUE(media) << media.error().display();
  EXPECT_EQ(media->strategy, DownloadStrategy::Native) << "yt-dlp is not available";
  ASSERT_EQ(media->streams.size(), 3U);
  EXPECT_EQ(media->streams[0], (MediaStream{.format_id = "hls-0",
                                            .url = host_.url("/hls/low/index.m3u8"),
                                            .protocol = StreamProtocol::Hls,
                                            .ext = "mp4",
                                            .label = "Variant 1",
                                            .bitrate = 400000}));
  EXPECT_EQ(media->streams[1], (MediaStream{.format_id = "hls-1",
                                            .url = host_.url("/hls/hd/index.m3u8"),
                                            .protocol = StreamProtocol::Hls,
                                            .ext = "mp4",
                                            .label = "HD",
                                            .width = 1920,
                                            .height = 1080,
                                            .bitrate = 2000000}));
  // The CRLF after RESOLUTION=1280x720 must not spoil the height, and the absolute URI is kept as
  // it stands.
  EXPECT_EQ(media->streams[2].label, "720p");
  EXPECT_EQ(media->streams[2].url, "https://cdn.example.test/abs/720.m3u8");

  // The same playlist now gets another strategy, so whether yt-dlp is available has to be looked
  // up on each extraction and not remembered from the first.
  install_ytdlp();
  EXPECT_EQ(extract(host_.url("/hls/master.m3u8"))->strategy, DownloadStrategy::YtDlp);
}

// An HLS URL that yields no variants still gives one usable stream, the URL itself. A playlist
// that was read but lists no variants is a normal case and logs nothing, while a failed fetch logs
// one warning and falls back all the same.
TEST_F(DirectMediaExtract, PlaylistsWithoutVariantsFallBackToTheUrl) {
  host_.put("/hls/media.m3u8", std::string(kMediaPlaylist), std::string(kPlaylistType));
  host_.put("/hls/no-uris.m3u8", std::string(kMasterWithoutUris), std::string(kPlaylistType));
  host_.put("/hls/forbidden.m3u8", "no", "text/plain", 403);
  for (const std::string path : {"/hls/media.m3u8", "/hls/no-uris.m3u8", "/hls/forbidden.m3u8"}) {
    // Created inside the loop and before extract(), so it holds the lines of this path only and
    // the 403 warning cannot leak into another round.
    const test::LogCapture log;
    const auto media = extract(host_.url(path));
    ASSERT_TRUE(media) << path << ": " << media.error().display();
    ASSERT_EQ(media->streams.size(), 1U) << path;
    EXPECT_EQ(media->streams[0], (MediaStream{.format_id = "hls-0",
                                              .url = host_.url(path),
                                              .protocol = StreamProtocol::Hls,
                                              .ext = "mp4",
                                              .label = "HLS"}))
        << path;
    const auto warnings = log.lines_of(log::targets::kDirectExtractor);
    if (path == "/hls/forbidden.m3u8") {
      EXPECT_EQ(warnings, std::vector<std::string>{"[WARN] M3U8 variant probe failed for " + host_.url(path) +
                                                   ": M3U8 fetch failed (HTTP 403 Forbidden)"});
    } else {
      EXPECT_TRUE(warnings.empty()) << path;
    }
  }
}

// The playlist on the host is good, so only the token, cancelled before the call, can make this
// fail. Unlike the 403 answer above, a cancellation must come back as an error and not as the
// single-stream fallback.
TEST_F(DirectMediaExtract, CancelledAnalysisDoesNotFallBack) {
  host_.put("/hls/master.m3u8", std::string(kMaster), std::string(kPlaylistType));
  platform::CancelToken cancel;
  cancel.cancel();
  const auto media = extract(host_.url("/hls/master.m3u8"), cancel);
  ASSERT_FALSE(media);
  EXPECT_EQ(media.error().kind(), app::ErrorKind::Http);
}

}  // namespace
}  // namespace vd::engine::extractors
