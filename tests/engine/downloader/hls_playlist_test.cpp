/*
 * Checks the text-level helpers behind HLS downloads: choosing and ordering variants, resolving
 * URIs, summing durations, refusing playlists that cannot be joined, and building names, concat
 * lists and arguments for ffmpeg. Most tests walk a table of inputs and expected results and
 * stream the input into the failure message, so a failing row can be told apart. The helpers take
 * and return plain values, and no network or ffmpeg process is used. FfmpegProgress is the
 * exception in style: it keeps state between lines, so the order of its steps is part of the test.
 */
#include "engine/downloader/hls_playlist.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/downloader/hls_ffmpeg.h"
#include "engine/downloader/hls_segments.h"

namespace vd::engine::downloader {
namespace {

// The trailing slash matters: a relative name such as seg0.ts is then placed inside v1/ instead of
// replacing it.
constexpr std::string_view kBase = "https://cdn.example.com/live/v1/";

TEST(HlsPlaylist, VariantPositionByQuality) {
  struct Case {
    std::size_t count;
    std::string_view quality;
    std::size_t index;
  };
  // The index depends on the number of variants as well as on the quality name: 144p gives 0 of
  // four but 1 of five. Qualities above what the list can offer stop at the last index, as 8K does
  // with four variants, and an empty list still gives 0, so a caller must check for emptiness
  // before indexing.
  const Case cases[] = {
      {0, "720p", 0},   {1, "best", 0},   {1, "144p", 0},   {4, "1080p", 3}, {4, "4K", 3},    {4, "8K", 3},
      {4, "720p", 2},   {4, "480p", 1},   {4, "144p", 0},   {4, "best", 3},  {4, "auto", 3},  {4, "", 3},
      {2, "540p", 1},   {2, "480p", 0},   {3, "720p", 1},   {3, "360p", 1},  {3, "240p", 0},  {5, "720p", 3},
      {5, "540p", 2},   {5, "144p", 1},   {5, "1440p", 4},  {3, "Best", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(select_variant_index(c.count, c.quality), c.index) << c.count << " variants, " << c.quality;
  }
}

TEST(HlsPlaylist, OutputStem) {
  // Trailing .m3u8 suffixes go first and .mp4 suffixes after them, repeats included. So
  // clip.mp4.m3u8 loses both, while clip.m3u8.mp4 loses just .mp4 and keeps the inner .m3u8. Outer
  // spaces are trimmed, but the match is case-sensitive, which leaves Talk.M3U8 whole.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Show.m3u8", "Show"},          {"a.m3u8.m3u8", "a"},         {"clip.mp4.m3u8", "clip"},
      {"clip.m3u8.mp4", "clip.m3u8"}, {".mp4", ""},                 {"  Talk.M3U8 ", "Talk.M3U8"},
      {"clip.mp4.mp4", "clip"},       {"plain", "plain"},
  };
  for (const auto& [name, stem] : cases) {
    EXPECT_EQ(hls_output_stem(name), stem) << name;
  }
}

TEST(HlsPlaylist, UriLinesSkipTagsAndResolveByRfc3986) {
  // Mixes CRLF and LF endings, padding and blank lines with five kinds of reference. From
  // /live/v1/, ../v2/seg1.ts climbs one folder to /live/v2/seg1.ts, and the // form takes its
  // scheme from the base.
  const auto uris = playlist_uri_lines(
      "#EXTM3U\r\n#EXTINF:4,\r\n  seg0.ts \r\n\r\n#EXTINF:4,\n../v2/seg1.ts\n/abs/seg2.ts?t=1\n"
      "https://other.example.org/seg3.ts\n//mirror.example.net/seg4.ts\n#EXT-X-ENDLIST",
      kBase);
  const std::vector<std::string> expected = {
      "https://cdn.example.com/live/v1/seg0.ts",   "https://cdn.example.com/live/v2/seg1.ts",
      "https://cdn.example.com/abs/seg2.ts?t=1",   "https://other.example.org/seg3.ts",
      "https://mirror.example.net/seg4.ts",
  };
  EXPECT_EQ(uris, expected);
}

TEST(HlsPlaylist, MapUriForms) {
  // An unquoted value ends at the comma. A tag with an unclosed quote or without a URI is passed
  // over and the search goes on to the next map tag. An empty quoted URI still counts as found and
  // resolves to the base itself, whereas a lower-case tag name is not recognised and gives
  // nullopt.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"800@0\"\n", "https://cdn.example.com/live/v1/init.mp4"},
      {"#EXT-X-MAP:URI=init.mp4,BYTERANGE=800@0\n", "https://cdn.example.com/live/v1/init.mp4"},
      {"#EXT-X-MAP:URI=\"unclosed\n#EXT-X-MAP:URI=\"second.mp4\"\n", "https://cdn.example.com/live/v1/second.mp4"},
      {"#EXT-X-MAP:BYTERANGE=1@0\n#EXT-X-MAP:URI=\"x.mp4\"", "https://cdn.example.com/live/v1/x.mp4"},
      {"#EXT-X-MAP:URI=\"\"\n", "https://cdn.example.com/live/v1/"},
      {"#ext-x-map:URI=\"init.mp4\"\nseg.ts\n", std::nullopt},
      {"#EXTINF:4,\nseg.ts\n", std::nullopt},
  };
  for (const auto& [text, uri] : cases) {
    EXPECT_EQ(find_map_uri(text, kBase), uri) << text;
  }
}

TEST(HlsPlaylist, VariantsOrderedByResolutionThenBandwidth) {
  // The entry without a RESOLUTION comes first. The two 640x360 entries tie on resolution, so
  // bandwidth decides: 600000 goes before 900000, the reverse of their order in the text.
  const auto uris = ordered_variant_uris(
      "#EXTM3U\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080\nhd.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=640x360\nsd-high.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=64000\naudio.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=600000,RESOLUTION=640x360\nsd-low.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720\nmid.m3u8\n",
      kBase);
  const std::vector<std::string> expected = {
      "https://cdn.example.com/live/v1/audio.m3u8",   "https://cdn.example.com/live/v1/sd-low.m3u8",
      "https://cdn.example.com/live/v1/sd-high.m3u8", "https://cdn.example.com/live/v1/mid.m3u8",
      "https://cdn.example.com/live/v1/hd.m3u8",
  };
  EXPECT_EQ(uris, expected);
  // With no stream tags there is nothing to sort by, so the URIs keep their playlist order, b
  // before a.
  EXPECT_EQ(ordered_variant_uris("#EXTM3U\nb.m3u8\na.m3u8\n", kBase),
            (std::vector<std::string>{"https://cdn.example.com/live/v1/b.m3u8",
                                      "https://cdn.example.com/live/v1/a.m3u8"}));
}

TEST(HlsPlaylist, DurationSumsSegmentLengths) {
  // The first row adds 4.5 + 3 + 2.25 = 9.75, ignoring the title and the spaces around a number.
  // Unreadable, negative and empty lengths add nothing instead of failing the whole sum, and the
  // comma after the number may be absent.
  const std::pair<std::string_view, double> cases[] = {
      {"#EXTINF:4.5,\na.ts\n#EXTINF:3,title\nb.ts\n#EXTINF: 2.25 ,\nc.ts\n", 9.75},
      {"#EXTINF:junk,\na.ts\n#EXTINF:-3,\nb.ts\n#EXTINF:,\nc.ts\n", 0},
      {"#EXTINF:10\na.ts\n", 10},
      {"a.ts\n", 0},
  };
  for (const auto& [text, seconds] : cases) {
    EXPECT_DOUBLE_EQ(playlist_duration_seconds(text), seconds) << text;
  }
}

TEST(HlsPlaylist, EncryptedAndByteRangePlaylistsAreRefused) {
  // METHOD is found wherever it stands in the key tag, and NONE passes. The last row holds the
  // same METHOD text inside another tag's quoted value, which must not count as encryption.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n#EXTINF:4,\na.ts\n",
       "Encrypted HLS streams are not supported (EXT-X-KEY METHOD=AES-128)"},
      {"#EXT-X-KEY:URI=\"k\",METHOD=SAMPLE-AES\na.ts\n",
       "Encrypted HLS streams are not supported (EXT-X-KEY METHOD=SAMPLE-AES)"},
      {"#EXT-X-KEY:METHOD=NONE\n#EXTINF:4,\na.ts\n", std::nullopt},
      {"#EXTINF:4,\n#EXT-X-BYTERANGE:1000@0\nall.ts\n", "HLS byte-range playlists are not supported"},
      {"#EXT-X-MAP:URI=\"all.mp4\",BYTERANGE=\"800@0\"\na.m4s\n", "HLS byte-range playlists are not supported"},
      {"#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:4,\na.m4s\n", std::nullopt},
      {"#EXT-X-SESSION-DATA:DATA-ID=\"x\",VALUE=\"METHOD=AES-128\"\na.ts\n", std::nullopt},
  };
  for (const auto& [text, error] : cases) {
    const auto checked = check_joinable_playlist(text);
    // A row with an error text expects a refusal. The assertion ends the test before error() could
    // be read from a successful result.
    if (error) {
      ASSERT_FALSE(checked) << text;
      EXPECT_EQ(checked.error(), app::AppError::other(*error));
    } else {
      // The streamed message is evaluated just when the expectation fails, so error() is not
      // called on a success.
      EXPECT_TRUE(checked) << text << ": " << checked.error().display();
    }
  }
}

TEST(HlsSegmentsText, SpeedTexts) {
  // The unit is chosen before rounding: 1048575 is one byte short of a MiB, so it stays in KiB and
  // prints as 1024.00. Zero, negative and NaN speeds give the waiting text, but 0.4 is above zero
  // and is shown as 0 B/s.
  const std::pair<double, std::string_view> cases[] = {
      {512, "512 B/s"},           {1536, "1.50 KiB/s"}, {3145728, "3.00 MiB/s"}, {0, "Downloading..."},
      {-5, "Downloading..."},     {0.4, "0 B/s"},       {1023.6, "1024 B/s"},    {1048575, "1024.00 KiB/s"},
      {std::nan(""), "Downloading..."},
  };
  for (const auto& [speed, text] : cases) {
    EXPECT_EQ(format_speed(speed), text) << speed;
  }
}

TEST(HlsSegmentsText, ConcatListEscapesQuotes) {
  // Inside single quotes a quote cannot be escaped, so each one closes the string, adds \' and
  // opens it again. Two quotes in a row therefore give that sequence twice.
  const auto lines = concat_list_lines({"/d/.clip_hls/init.mp4", "/d/Bob's clip/seg_00000.ts", "/d/''/x.ts"});
  const std::vector<std::string> expected = {
      "file '/d/.clip_hls/init.mp4'",
      R"(file '/d/Bob'\''s clip/seg_00000.ts')",
      R"(file '/d/'\'''\''/x.ts')",
  };
  EXPECT_EQ(lines, expected);
  // The number is padded to at least five digits and grows beyond that without being cut.
  EXPECT_EQ(hls_segment_file_name(0), "seg_00000.ts");
  EXPECT_EQ(hls_segment_file_name(123456), "seg_123456.ts");
  // The folder name is built from the output's stem. A leading dot does not start an extension in
  // std::filesystem, so the stem of .mp4 is .mp4 itself, and a path with no file name falls back
  // to video.
  EXPECT_EQ(hls_segment_folder("/d", "/d/My clip.mp4"), std::filesystem::path("/d/.My clip_hls"));
  EXPECT_EQ(hls_segment_folder("/d", "/d/.mp4"), std::filesystem::path("/d/..mp4_hls"));
  EXPECT_EQ(hls_segment_folder("/d", "/d/"), std::filesystem::path("/d/.video_hls"));
}

TEST(FfmpegHlsProgress, ReportsFromTheDurationLine) {
  struct Step {
    std::string_view line;
    std::optional<FfmpegProgressReport> report;
  };
  FfmpegProgress progress(0);
  // One object reads all the steps, so each result depends on the earlier ones. With 100 s of
  // media, 10 s gives 10 % and 90 s left. The step to 10.1 % is too small to report, but 10.3 % is
  // reported, with the 89.7 s left cut down to 01:29. Malformed values give no report, percent
  // stops at 99, and remaining time does not go below zero.
  const Step steps[] = {
      {"out_time_us=5000000", std::nullopt},  // no length known yet
      {"duration=100", std::nullopt},
      {"out_time_us=10000000", FfmpegProgressReport{10, "01:30"}},
      {"out_time_us=10100000", std::nullopt},
      {"out_time_us=10300000", FfmpegProgressReport{10.3, "01:29"}},
      {"out_time_us=N/A", std::nullopt},
      {"out_time_us=-5", std::nullopt},
      {"out_time_us=+", std::nullopt},
      {"out_time_us=12x", std::nullopt},
      {"out_time_us=99999999999999999999999", std::nullopt},
      {"out_time_ms=50000000", std::nullopt},
      {"out_time_us=+50000000", FfmpegProgressReport{50, "00:50"}},
      {"out_time_us= 99000000 ", FfmpegProgressReport{99, "00:01"}},
      {"out_time_us=99000000", FfmpegProgressReport{99, "00:01"}},
      {"out_time_us=100000000", FfmpegProgressReport{99, "00:00"}},
      {"out_time_us=130000000", FfmpegProgressReport{99, "00:00"}},
  };
  for (const auto& step : steps) {
    const auto report = progress.read_line(step.line);
    // Stops at the first mismatch, because later steps build on this state and the code below
    // reads both reports.
    ASSERT_EQ(report.has_value(), step.report.has_value()) << step.line;
    if (report) {
      EXPECT_NEAR(report->percent, step.report->percent, 1e-9) << step.line;
      EXPECT_EQ(report->remaining, step.report->remaining) << step.line;
    }
  }
}

TEST(FfmpegHlsProgress, PlaylistLengthStandsInUntilFfmpegNamesOne) {
  // The length is given in microseconds, so this is 200 s: 50 s played is 25 % with 150 s left.
  FfmpegProgress progress(200'000'000);
  EXPECT_EQ(progress.read_line("out_time_us=50000000"), (FfmpegProgressReport{25, "02:30"}));
  EXPECT_EQ(progress.read_line("duration=0"), std::nullopt);  // nothing known: the playlist's length stays
  EXPECT_EQ(progress.read_line("out_time_us=100000000"), (FfmpegProgressReport{50, "01:40"}));
  EXPECT_EQ(progress.read_line("duration=7507.5"), std::nullopt);
  EXPECT_EQ(progress.read_line("out_time_us=150000000"), std::nullopt);  // 2 % is below the last report
  // After duration=7507.5 replaced the playlist's length, 7000 s is about 93 %, above the last
  // reported 50 %, so a report comes again. The 507.5 s left show as 08:27.
  const auto hours = progress.read_line("out_time_us=7000000000");
  ASSERT_TRUE(hours);
  EXPECT_EQ(hours->remaining, "08:27");
  FfmpegProgress long_media(0);
  EXPECT_EQ(progress.read_line("duration=abc"), std::nullopt);
  // 7607 - 100 leaves 7507 s, which is 125 minutes and 7 seconds.
  ASSERT_EQ(long_media.read_line("duration=7607"), std::nullopt);
  const auto minutes = long_media.read_line("out_time_us=100000000");
  ASSERT_TRUE(minutes);
  EXPECT_EQ(minutes->remaining, "125:07");  // minutes are not wrapped into hours
}

TEST(FfmpegHlsProgress, ArgumentsWithAndWithoutReferer) {
  const std::vector<std::string> plain = {"-y", "-allowed_extensions", "ALL", "-i", "http://127.0.0.1/v.m3u8",
                                          "-c", "copy", "-bsf:a", "aac_adtstoasc", "-progress", "pipe:1",
                                          "-nostats", "/d/clip.mp4"};
  EXPECT_EQ(ffmpeg_hls_args("http://127.0.0.1/v.m3u8", std::nullopt, "/d/clip.mp4"), plain);
  // Line breaks inside the referer are removed, so the value stays one header line with a single
  // CRLF at its end.
  const auto with_referer =
      ffmpeg_hls_args("http://127.0.0.1/v.m3u8", "https://site.example/\r\nX-Evil: 1", "/d/clip.mp4");
  ASSERT_EQ(with_referer.size(), plain.size() + 2);
  // The two extra arguments stand before -i because ffmpeg applies input options to the input that
  // follows them.
  EXPECT_EQ(with_referer[3], "-headers");
  EXPECT_EQ(with_referer[4], "Referer: https://site.example/X-Evil: 1\r\n");
  EXPECT_EQ(with_referer[5], "-i");
}

}  // namespace
}  // namespace vd::engine::downloader
