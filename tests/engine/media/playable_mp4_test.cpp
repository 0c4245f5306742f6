/*
 * Checks the step that turns a downloaded file into an MP4 fit for playback. A good MP4 is left
 * alone, another container or an unreadable MP4 is remuxed, and codecs such as HEVC are
 * re-encoded. ffmpeg writes to a temporary file beside the input, which takes the final name only
 * after success. Tests on real clips probe the outcome; those with a fake ffmpeg record its
 * arguments or force failures, and folder listings show what remains on disk.
 */
#include "engine/media/playable_mp4.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/media/media_probe.h"
#include "support/fake_ffmpeg.h"
#include "support/log_capture.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace vd::engine::media {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

TEST(PlaybackCodecs, WhichNeedAReencode) {
  struct Case {
    std::string_view codec;
    bool hevc;
    bool reencode;
  };
  // Names are matched whole and without regard to case: "HEVC" counts, "xhev1" does not. In this
  // table each HEVC name also needs a re-encode, while VP9 and AV1 need one without being HEVC.
  // "vp09" is not recognised, although "av01" is.
  constexpr std::array<Case, 11> cases = {{
      {"hevc", true, true},   {"HEVC", true, true},   {"h265", true, true}, {"hev1", true, true},
      {"hvc1", true, true},   {"xhev1", false, false}, {"VP9", false, true}, {"av1", false, true},
      {"av01", false, true},  {"vp09", false, false},  {"h264", false, false},
  }};
  for (const auto& [codec, hevc, reencode] : cases) {
    EXPECT_EQ(is_hevc_codec(codec), hevc) << codec;
    EXPECT_EQ(needs_playback_reencode(codec), reencode) << codec;
  }
}

class PlayableOnClips : public ::testing::Test {
 protected:
  test::TempDir dir;
};

TEST_F(PlayableOnClips, OtherContainerIsRemuxedBesideAndReplacesAStaleMp4) {
  const auto mkv = test::make_clip(dir / "clip.mkv", {.video = true, .audio = true, .seconds = 1});
  // The stale file holds plain text, so the probe further down can succeed only if the remuxed
  // clip has replaced it.
  test::write_file(dir / "clip.mp4", "stale");
  const test::LogCapture log;
  const auto playable = ensure_playable_mp4(mkv);
  ASSERT_TRUE(playable) << playable.error().display();
  EXPECT_EQ(*playable, dir / "clip.mp4");
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"clip.mp4"});
  const auto probe = probe_media(*playable);
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(probe->video_codec, "h264");
  EXPECT_EQ(probe->audio_codec, "aac");
  // The logged target is the temporary name, not clip.mp4, because ffmpeg never writes to the
  // final path directly.
  EXPECT_EQ(log.lines_of("video_downloader_lib::engine::ffmpeg"),
            std::vector<std::string>{fmt::format("[INFO] Remuxing to mp4: {} -> {}", mkv.string(),
                                                 (dir / "clip.playable.tmp.mp4").string())});
}

TEST_F(PlayableOnClips, HevcMp4IsReencodedInPlace) {
  // The extension is compared without regard to case. The file therefore counts as an MP4 and
  // keeps its name, with no clip.mp4 appearing beside it.
  const auto mp4 = test::make_clip(dir / "clip.MP4", {.seconds = 1, .video_encoder = "libx265"});
  const test::LogCapture log;
  const auto playable = ensure_playable_mp4(mp4);
  ASSERT_TRUE(playable) << playable.error().display();
  EXPECT_EQ(*playable, mp4);
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"clip.MP4"});
  const auto probe = probe_media(mp4);
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(probe->video_codec, "h264");
  // The scaling only caps the height at 1080, so a clip of 240 lines keeps its size.
  EXPECT_EQ(probe->height, 240U);
  EXPECT_EQ(log.lines_of("video_downloader_lib::engine::ffmpeg"),
            std::vector<std::string>{
                fmt::format("[INFO] Youku: transcoding {} (hevc) → H.264/AAC for playback", mp4.string())});
}

TEST_F(PlayableOnClips, H264Mp4IsLeftAlone) {
  const auto mp4 = test::make_clip(dir / "clip.mp4", {.seconds = 1});
  // The bytes are kept for comparison because a needless remux would leave the same name and codec
  // and go unnoticed.
  const auto before = test::read_file(mp4);
  const test::LogCapture log;
  const auto playable = ensure_playable_mp4(mp4);
  ASSERT_TRUE(playable) << playable.error().display();
  EXPECT_EQ(*playable, mp4);
  EXPECT_EQ(test::read_file(mp4), before);
  EXPECT_EQ(log.lines_of("video_downloader_lib::engine::ffmpeg"),
            std::vector<std::string>{"[INFO] Youku output already looks playable: " + mp4.string()});
}

TEST_F(PlayableOnClips, MissingInputIsRefused) {
  const auto playable = ensure_playable_mp4(dir / "gone.mp4");
  ASSERT_FALSE(playable);
  EXPECT_EQ(playable.error().kind(), app::ErrorKind::Other);
  EXPECT_EQ(playable.error().display(), "Youku output missing: " + (dir / "gone.mp4").string());
  // A folder with an MP4 name does exist, so a plain existence check would let it through.
  fs::create_directory(dir / "folder.mp4");
  EXPECT_FALSE(ensure_playable_mp4(dir / "folder.mp4"));
}

class PlayableWithFakeFfmpeg : public PlayableOnClips {
 protected:
  test::FakeToolsFolder tools;
  // Built from dir, which belongs to the base class and is therefore ready before this member. The
  // recording lies in the tested folder, so "args" shows up in the listings of tests that record.
  fs::path args_file = dir / "args";
};

TEST_F(PlayableWithFakeFfmpeg, UnreadableMp4IsRemuxedInPlace) {
  test::write_file(dir / "clip.mp4", "not media");
  // The shell loop walks through the arguments and leaves the last one, the output path, in
  // "last". Writing there imitates a successful run.
  tools.install_recording_ffmpeg(args_file, "for last; do :; done\nprintf remuxed > \"$last\"");
  const auto playable = ensure_playable_mp4(dir / "clip.mp4");
  ASSERT_TRUE(playable) << playable.error().display();
  EXPECT_EQ(*playable, dir / "clip.mp4");
  const auto temporary = (dir / "clip.playable.tmp.mp4").string();
  // The streams are copied, not encoded. The aac_adtstoasc filter turns ADTS audio into the form
  // MP4 needs, and +faststart moves the index to the front so that playback can begin before the
  // whole file is read.
  EXPECT_EQ(test::recorded_args(args_file),
            (std::vector<std::string>{"-y", "-i", (dir / "clip.mp4").string(), "-c", "copy", "-bsf:a",
                                      "aac_adtstoasc", "-movflags", "+faststart", temporary}));
  EXPECT_EQ(test::read_file(dir / "clip.mp4"), "remuxed");
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"args", "clip.mp4"}));
}

TEST_F(PlayableWithFakeFfmpeg, FailedRemuxKeepsItsTemporaryFileAndTheInput) {
  const auto mkv = test::make_clip(dir / "clip.mkv", {.seconds = 1});
  // Half an output is written before the error exit, so the test can tell whether a partial file
  // is kept or deleted.
  tools.install_ffmpeg("for last; do :; done\nprintf half > \"$last\"\necho 'mux error' >&2\nexit 1");
  const auto playable = ensure_playable_mp4(mkv);
  ASSERT_FALSE(playable);
  EXPECT_EQ(playable.error().kind(), app::ErrorKind::Ffmpeg);
  EXPECT_EQ(playable.error().display(), "Remux failed: mux error\n");
  // A failed remux leaves its partial file behind, unlike the failed re-encode below, which
  // removes it. The input stays in both cases.
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"clip.mkv", "clip.playable.tmp.mp4"}));
}

TEST_F(PlayableWithFakeFfmpeg, FailedReencodeDeletesItsTemporaryFile) {
  const auto mkv = test::make_clip(dir / "clip.mkv", {.seconds = 1, .video_encoder = "libx265"});
  tools.install_recording_ffmpeg(args_file,
                                 "for last; do :; done\nprintf half > \"$last\"\necho 'enc error' >&2\nexit 1");
  const auto playable = ensure_playable_mp4(mkv);
  ASSERT_FALSE(playable);
  EXPECT_EQ(playable.error().kind(), app::ErrorKind::Ffmpeg);
  EXPECT_EQ(playable.error().display(), "Youku transcode failed: enc error\n");
  const auto temporary = (dir / "clip.playable.tmp.mp4").string();
  // One ffmpeg run changes both container and codec. The height becomes the smaller of 1080 and
  // the source height, so 2160 turns into 1080 and 240 stays; -2 derives the width from the ratio
  // and keeps it even. The order of arguments is part of the check, and "-y" follows the input
  // here but precedes it in a remux.
  EXPECT_EQ(test::recorded_args(args_file),
            (std::vector<std::string>{"-i", mkv.string(), "-y", "-c:v", "libx264", "-c:a", "aac", "-vf",
                                      "scale=-2:'min(1080,ih)'", "-movflags", "+faststart", temporary}));
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"args", "clip.mkv"}));
}

TEST_F(PlayableWithFakeFfmpeg, FfmpegThatCannotStart) {
  const auto mkv = test::make_clip(dir / "clip.mkv", {.seconds = 1});
  const auto ffmpeg = tools.install_ffmpeg("exit 0");
  fs::permissions(ffmpeg, fs::perms::owner_read);  // present but not executable
  const auto playable = ensure_playable_mp4(mkv);
  ASSERT_FALSE(playable);
  // A process that never started has its own prefix, "Failed to remux", as opposed to "Remux
  // failed" for a run that ended with an error. Only the beginning is compared, so the test does
  // not depend on the wording of the cause.
  EXPECT_TRUE(playable.error().display().starts_with("Failed to remux: ")) << playable.error().display();
  EXPECT_TRUE(fs::exists(mkv));
}

}  // namespace
}  // namespace vd::engine::media
