/*
 * Converts streams and resolved media into the records shown to the user interface's side as JSON,
 * and compares the serialized text. Streams go through to_format_infos, whole media through
 * to_video_info, and both end in serialize. The comparison is on exact strings, so key order and
 * the choice between null and a left-out key are part of what is checked. The last test covers the
 * plain scheme check is_http_url.
 */
#include "engine/intelligence/video_info.h"

#include "engine/intelligence/extractor.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vd::engine::intelligence {
namespace {

using records::DownloadStrategy;
using records::Platform;

// Wraps one stream in a list and serializes the single row made from it; front() relies on each
// stream giving a row.
std::string format_json(const MediaStream& stream) {
  return serialize(to_format_infos({stream}).front()).value();
}

// The resolution is the height with a "p", else the label, else "unknown"; a height of 1080
// labelled "Full HD" gives "1080p" and keeps the label as the note. The one codec field goes to
// acodec for an audio-only stream and to vcodec for a video-only or muxed one. The text "none" is
// passed on as a codec name, not turned into null.
TEST(FormatInfo, RowsMadeFromStreams) {
  struct Case {
    std::string name;
    MediaStream stream;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"nothing known", MediaStream{.format_id = "s0"},
       R"({"format_id":"s0","ext":"mp4","resolution":"unknown","height":null,"filesize":null,"vcodec":null,)"
       R"("acodec":null,"note":null})"},
      {"height wins over label",
       MediaStream{.format_id = "hls-1080", .ext = "m3u8", .label = "Full HD", .height = 1080, .filesize = 123456789},
       R"({"format_id":"hls-1080","ext":"m3u8","resolution":"1080p","height":1080,"filesize":123456789,)"
       R"("vcodec":null,"acodec":null,"note":"Full HD"})"},
      {"label without height", MediaStream{.format_id = "a", .label = "HD \"source\""},
       R"({"format_id":"a","ext":"mp4","resolution":"HD \"source\"","height":null,"filesize":null,)"
       R"("vcodec":null,"acodec":null,"note":"HD \"source\""})"},
      {"audio codec", MediaStream{.format_id = "140", .kind = StreamKind::AudioOnly, .ext = "m4a", .codec = "mp4a.40.2"},
       R"({"format_id":"140","ext":"m4a","resolution":"unknown","height":null,"filesize":null,"vcodec":null,)"
       R"("acodec":"mp4a.40.2","note":null})"},
      {"video codec", MediaStream{.format_id = "137", .kind = StreamKind::VideoOnly, .height = 720, .codec = "avc1"},
       R"({"format_id":"137","ext":"mp4","resolution":"720p","height":720,"filesize":null,"vcodec":"avc1",)"
       R"("acodec":null,"note":null})"},
      {"muxed codec", MediaStream{.format_id = "18", .kind = StreamKind::Muxed, .codec = "none"},
       R"({"format_id":"18","ext":"mp4","resolution":"unknown","height":null,"filesize":null,"vcodec":"none",)"
       R"("acodec":null,"note":null})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_json(c.stream), c.json) << c.name;
  }
}

// The page's source_url and the stream's url do not appear in the JSON. Non-ASCII text stays as
// UTF-8, while a line break is written as an escape.
TEST(VideoInfo, FromAResolvedMedia) {
  ResolvedMedia media{
      .title = "Clip \u00e9",
      .source_url = "https://example.org/page",
      .streams = {MediaStream{.format_id = "direct-0", .url = "https://cdn.example.org/a.mp4", .height = 480}},
      .resolver = "direct-media",
      .thumbnail = "https://img.example.org/t.jpg",
      .uploader = std::nullopt,
      .description = "line\nbreak",
      .duration = 93,
      .strategy = DownloadStrategy::YtDlp,
      .platform = Platform::Bilibili,
  };
  EXPECT_EQ(serialize(to_video_info(media)).value(),
            R"({"title":"Clip é","thumbnail":"https://img.example.org/t.jpg","duration":93,"uploader":null,)"
            R"("description":"line\nbreak","formats":[{"format_id":"direct-0","ext":"mp4","resolution":"480p",)"
            R"("height":480,"filesize":null,"vcodec":null,"acodec":null,"note":null}],"platform":"bilibili",)"
            R"("resolver":"direct-media","strategy":"ytdlp"})");

  // Without streams the formats key stays, as an empty list and not null.
  media.streams.clear();
  media.strategy = DownloadStrategy::Native;
  EXPECT_EQ(serialize(to_video_info(media)).value(),
            R"({"title":"Clip é","thumbnail":"https://img.example.org/t.jpg","duration":93,"uploader":null,)"
            R"("description":"line\nbreak","formats":[],"platform":"bilibili","resolver":"direct-media",)"
            R"("strategy":"native"})");
}

// Two kinds of absence: thumbnail, duration, uploader and description are written as null, but
// resolver and strategy disappear from the object. A reader of the JSON must handle both.
TEST(VideoInfo, AbsentResolverAndStrategyAreLeftOut) {
  const VideoInfo info{.title = "t", .platform = Platform::Youtube};
  EXPECT_EQ(serialize(info).value(),
            R"({"title":"t","thumbnail":null,"duration":null,"uploader":null,"description":null,"formats":[],)"
            R"("platform":"youtube"})");
  // The two optional keys are independent: a strategy is written even when there is no resolver.
  const VideoInfo with_strategy{.title = "t", .platform = Platform::Other, .strategy = DownloadStrategy::YtDlp};
  EXPECT_EQ(serialize(with_strategy).value(),
            R"({"title":"t","thumbnail":null,"duration":null,"uploader":null,"description":null,"formats":[],)"
            R"("platform":"other","strategy":"ytdlp"})");
}

TEST(IsHttpUrl, SchemeTest) {
  EXPECT_TRUE(is_http_url("http://"));
  EXPECT_TRUE(is_http_url("https://example.org"));
  EXPECT_FALSE(is_http_url("https:/"));
  EXPECT_FALSE(is_http_url("HTTP://example.org"));
  EXPECT_FALSE(is_http_url("ftp://example.org"));
  EXPECT_FALSE(is_http_url(""));
}

}  // namespace
}  // namespace vd::engine::intelligence
