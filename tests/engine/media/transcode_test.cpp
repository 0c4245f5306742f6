#include "engine/media/transcode.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/media/media_probe.h"
#include "support/fake_ffmpeg.h"
#include "support/log_capture.h"
#include "support/media_fixtures.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vd::engine::media {
namespace {

namespace fs = std::filesystem;

TEST(TranscodeOutputPath, StemDotFormatBesideTheInput) {
  EXPECT_EQ(transcode_output_path("/d/clip.mp4", "mkv"), fs::path("/d/clip.mkv"));
  EXPECT_EQ(transcode_output_path("/d/a.b.webm", "mp3"), fs::path("/d/a.b.mp3"));
  EXPECT_EQ(transcode_output_path("/d/noext", "mp4"), fs::path("/d/noext.mp4"));
  EXPECT_EQ(transcode_output_path("/d/", "mp4"), fs::path("/d/output.mp4"));
}

class TranscodeOnClips : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path clip = test::make_clip(dir / "clip.mp4", {.video = true, .audio = true, .seconds = 1});
};

TEST_F(TranscodeOnClips, ConvertsToAudioAndToWebm) {
  struct Case {
    TranscodeOptions options;
    std::string_view file;
    std::optional<std::string> video;
    std::string audio;
  };
  const std::vector<Case> cases{
      {{.output_format = "mp3", .video_codec = "copy", .audio_codec = "libmp3lame"}, "clip.mp3", std::nullopt,
       "mp3"},
      {{.output_format = "webm", .video_codec = "libvpx-vp9", .audio_codec = "libopus", .resolution = "480p"},
       "clip.webm", "vp9", "opus"},
  };
  for (const auto& [options, file, video, audio] : cases) {
    const auto output = transcode_media(clip, options);
    ASSERT_TRUE(output) << file << ": " << output.error().display();
    EXPECT_EQ(*output, dir / file);
    const auto probe = probe_media(*output);
    ASSERT_TRUE(probe) << probe.error();
    if (video) {
      EXPECT_EQ(probe->video_codec, video) << file;
      EXPECT_EQ(probe->height, 480U) << file;
    }
    EXPECT_EQ(probe->audio_codec, audio) << file;
  }
  EXPECT_TRUE(fs::exists(clip));
}

TEST_F(TranscodeOnClips, OntoItsOwnInputGoesThroughATemporaryFile) {
  const test::LogCapture log;
  const auto output = transcode_media(clip, {.output_format = "mp4", .resolution = "480p"});
  ASSERT_TRUE(output) << output.error().display();
  EXPECT_EQ(*output, clip);
  const auto probe = probe_media(clip);
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(probe->height, 480U);
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir.path()), fs::directory_iterator()),
            std::vector<fs::path>{clip});
  const auto lines = log.lines_of("video_downloader_lib::engine::ffmpeg");
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_TRUE(lines[0].starts_with(R"([INFO] Starting ffmpeg with args: ["-i", ")" + clip.string() + R"(", "-y", )"))
      << lines[0];
  EXPECT_NE(lines[0].find((dir / "clip.transcode.tmp.mp4").string()), std::string::npos) << lines[0];
}

TEST_F(TranscodeOnClips, AFailedConversionOntoItsInputKeepsTheInput) {
  const auto before = test::read_file(clip);
  const auto output = transcode_media(clip, {.output_format = "mp4", .video_codec = "no-such-encoder"});
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().kind(), app::ErrorKind::Ffmpeg);
  EXPECT_TRUE(output.error().display().starts_with("ffmpeg failed: ")) << output.error().display();
  EXPECT_EQ(test::read_file(clip), before);
  EXPECT_FALSE(fs::exists(dir / "clip.transcode.tmp.mp4"));
}

TEST_F(TranscodeOnClips, RealFfmpegErrorTextIsPassedOn) {
  // The MP3 muxer takes no AAC audio: ffmpeg explains why on standard error.
  const auto output = transcode_media(clip, {.output_format = "mp3"});
  ASSERT_FALSE(output);
  EXPECT_NE(output.error().display().find("MP3"), std::string::npos) << output.error().display();
}

TEST(TranscodeRefusals, BadOutputFormatsRunNothing) {
  test::FakeToolsFolder tools;
  test::TempDir dir;
  const auto marker = dir / "ran";
  tools.install_ffmpeg("touch '" + marker.string() + "'");
  test::write_file(dir / "clip.mp4", "x");
  for (const std::string_view format : {"", "mp4/../../evil", "../x", "mp4 -f", "a.b"}) {
    const auto output = transcode_media(dir / "clip.mp4", {.output_format = std::string(format)});
    ASSERT_FALSE(output) << format;
    EXPECT_EQ(output.error().kind(), app::ErrorKind::Other) << format;
    EXPECT_EQ(output.error().display(),
              "Invalid output format: " + std::string(format) + " (letters and digits only)");
  }
  EXPECT_FALSE(fs::exists(marker));
}

TEST(TranscodeFailures, FfmpegExitAndStartFailuresHaveTheirTexts) {
  test::FakeToolsFolder tools;
  test::TempDir dir;
  const auto args_file = dir / "args";
  tools.install_recording_ffmpeg(args_file, "printf 'bad input\\n  ' >&2\nfor last; do :; done\nprintf partial > \"$last\"\nexit 1");
  const auto output = transcode_media(dir / "in.mkv", {.output_format = "mp4", .use_gpu = true});
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().kind(), app::ErrorKind::Ffmpeg);
  EXPECT_EQ(output.error().display(), "ffmpeg failed: bad input\n  ");
  EXPECT_EQ(test::recorded_args(args_file),
            (std::vector<std::string>{"-i", (dir / "in.mkv").string(), "-y", "-c:v", "h264_nvenc", "-preset", "p4",
                                      "-cq", "23", "-c:a", "aac", "-b:a", "192k", (dir / "in.mp4").string()}));
  EXPECT_EQ(test::read_file(dir / "in.mp4"), "partial");  // what ffmpeg left is the user's to judge

  fs::remove(tools.install_ffmpeg("exit 0"));
  test::ScopedEnv env;
  env.set("PATH", dir.path().string());  // no ffmpeg anywhere: the located path names nothing
  const auto not_started = transcode_media(dir / "in.mkv", {.output_format = "mp4"});
  ASSERT_FALSE(not_started);
  EXPECT_TRUE(not_started.error().display().starts_with("Failed to run ffmpeg: ")) << not_started.error().display();
}

}  // namespace
}  // namespace vd::engine::media
