/*
 * Tests the parser for ffprobe's JSON report and the probe that runs ffprobe on a file.
 * Hand-written reports pin down odd field forms, while small generated clips go through the whole
 * path. A field that is missing or has the wrong form becomes an empty optional; text the JSON
 * parser refuses, or a failed run, gives an error string instead of a probe.
 */
#include "engine/media/media_probe.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace vd::engine::media {
namespace {

std::string report_with_format(std::string_view format) {
  return R"({"streams":[],"format":)" + std::string(format) + "}";
}

TEST(FfprobeReport, ReadsTheLastStreamOfEachType) {
  const auto probe = parse_ffprobe_report(R"({"streams":[
      {"codec_type":"video","codec_name":"h264","width":1920,"height":1080},
      {"codec_type":"audio","codec_name":"aac"},
      {"codec_type":"video","codec_name":"vp9","height":720},
      {"codec_type":"data","codec_name":"bin_data"}],
    "format":{"duration":"5.999000","size":"+1024"}})");
  ASSERT_TRUE(probe);
  // The later video stream replaces the earlier one as a whole: it has no width, so the 1920 of
  // the first is not kept. A duration of 5.999 is cut to 5, not rounded, and the plus sign in
  // "+1024" is accepted.
  EXPECT_EQ(*probe, (MediaProbe{"vp9", "aac", std::nullopt, 720, 5, 1024}));
}

TEST(FfprobeReport, FieldsOfUnexpectedFormsAreAbsent) {
  struct Case {
    std::string_view format;
    std::optional<std::uint64_t> duration;
    std::optional<std::uint64_t> size;
  };
  // Both fields count only as strings; bare 5.5 and 1024 give nothing. A duration is clamped:
  // "-3.0" becomes 0 and "1e30" becomes UINT64_MAX. A size is not: 18446744073709551616 is one
  // above the maximum and gives nothing, and so do a minus sign and a leading space.
  const std::array<Case, 7> cases = {{
      {R"({"duration":"0.400000","size":"-5"})", 0, std::nullopt},
      {R"({"duration":"N/A","size":""})", std::nullopt, std::nullopt},
      {R"({"duration":5.5,"size":1024})", std::nullopt, std::nullopt},
      {R"({"duration":"-3.0","size":" 12"})", 0, std::nullopt},
      {R"({"duration":"1e30","size":"18446744073709551616"})", UINT64_MAX, std::nullopt},
      {R"({"size":"18446744073709551615"})", std::nullopt, UINT64_MAX},
      {R"({})", std::nullopt, std::nullopt},
  }};
  for (const auto& [format, duration, size] : cases) {
    const auto probe = parse_ffprobe_report(report_with_format(format));
    ASSERT_TRUE(probe) << format;
    EXPECT_EQ(probe->duration, duration) << format;
    EXPECT_EQ(probe->size, size) << format;
  }
  // A negative width, a fractional height and a numeric codec name are dropped without an error,
  // which leaves a probe equal to an empty one.
  const auto widths = parse_ffprobe_report(
      R"({"streams":[{"codec_type":"video","width":-1,"height":1920.5,"codec_name":7}]})");
  ASSERT_TRUE(widths);
  EXPECT_EQ(*widths, MediaProbe{});
}

TEST(FfprobeReport, EmptyOutputAndHugeNumbersAreParseErrors) {
  // Four hundred nines are correct JSON syntax but exceed the range of a double, about 1.8e308, so
  // the whole report is refused.
  const std::string huge = R"({"format":{"bit_rate":)" + std::string(400, '9') + "}}";
  for (const std::string& report : {std::string(), huge}) {
    const auto probe = parse_ffprobe_report(report);
    ASSERT_FALSE(probe) << report;
    EXPECT_TRUE(probe.error().starts_with("Failed to parse ffprobe JSON: ")) << probe.error();
  }
}

class ProbeMediaOnClips : public ::testing::Test {
 protected:
  test::TempDir dir;
};

TEST_F(ProbeMediaOnClips, AudioAndVideo) {
  const auto clip = test::make_clip(dir.path() / "av.mp4", {.video = true, .audio = true, .seconds = 2});
  const auto probe = probe_media(clip);
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(probe->video_codec, "h264");
  EXPECT_EQ(probe->audio_codec, "aac");
  EXPECT_EQ(probe->width, 320U);
  EXPECT_EQ(probe->height, 240U);
  EXPECT_EQ(probe->duration, 2U);
  EXPECT_EQ(probe->size, std::filesystem::file_size(clip));
}

TEST_F(ProbeMediaOnClips, AudioOnlyAndVideoOnly) {
  const auto audio = probe_media(test::make_clip(dir.path() / "a.m4a", {.video = false, .audio = true}));
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_EQ(audio->audio_codec, "aac");
  // An optional in a condition is true when it holds a value, so one field that is set is enough
  // to fail this.
  EXPECT_FALSE(audio->video_codec || audio->width || audio->height);

  const auto video = probe_media(test::make_clip(dir.path() / "v.mp4", {.video = true, .audio = false}));
  ASSERT_TRUE(video) << video.error();
  EXPECT_FALSE(video->audio_codec);
  EXPECT_EQ(video->video_codec, "h264");
}

TEST_F(ProbeMediaOnClips, TwoVideoStreamsReportTheSecond) {
  const auto clip = test::make_clip(dir.path() / "two.mkv", {.video = true, .audio = false, .second_video = true});
  const auto probe = probe_media(clip);
  ASSERT_TRUE(probe) << probe.error();
  // The main stream of these clips measures 320 by 240, so 160 by 120 can only belong to the
  // second one.
  EXPECT_EQ(probe->width, 160U);
  EXPECT_EQ(probe->height, 120U);
}

TEST_F(ProbeMediaOnClips, MissingFileFailsWithFfprobesExitCode) {
  const auto probe = probe_media(dir.path() / "missing.mp4");
  ASSERT_FALSE(probe);
  // The message is compared whole and ends after the colon and space, so adding detail to it means
  // changing this line.
  EXPECT_EQ(probe.error(), "ffprobe failed: ");
}

}  // namespace
}  // namespace vd::engine::media
