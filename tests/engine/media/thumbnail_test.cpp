/*
 * Checks that one frame of a clip becomes a JPEG named from the task id in the task's folder, or
 * that the caller gets nothing and no file remains. The cut first seeks three seconds in and, if
 * that yields no picture, tries again from the start. Real clips prove the picture itself, while a
 * fake ffmpeg shows the arguments and the failure path.
 */
#include "engine/media/thumbnail.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/media/media_probe.h"
#include "support/fake_ffmpeg.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace vd::engine::media {
namespace {

namespace fs = std::filesystem;

class ThumbnailOnClips : public ::testing::Test {
 protected:
  // Clip and thumbnail have separate folders, so a picture written beside the clip by mistake
  // would be noticed.
  test::TempDir media_dir;
  test::TempDir task_dir;

  void expect_jpeg_frame(const std::optional<fs::path>& thumbnail, std::string_view id) const {
    // ASSERT_TRUE returns from the function it stands in, which is why this helper returns void.
    // The calling loop still goes on to its next clip.
    ASSERT_TRUE(thumbnail) << id;
    EXPECT_EQ(*thumbnail, task_dir / (std::string(id) + "_thumb.jpg"));
    const auto probe = probe_media(*thumbnail);
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_EQ(probe->video_codec, "mjpeg");
    EXPECT_EQ(probe->width, 320U);
  }
};

TEST_F(ThumbnailOnClips, CutsAFrameFromLongAndShortClips) {
  // The one-second clip is shorter than the usual seek: ffmpeg writes nothing there, so the cut starts over at 0.
  for (const int seconds : {5, 1}) {
    const auto id = "task-" + std::to_string(seconds);
    const auto clip = test::make_clip(media_dir / (id + ".mp4"), {.seconds = seconds});
    expect_jpeg_frame(cut_thumbnail(clip, task_dir.path(), id), id);
  }
}

TEST_F(ThumbnailOnClips, NoPictureGivesNoThumbnailAndClearsAStaleOne) {
  const auto audio = test::make_clip(media_dir / "song.m4a", {.video = false, .audio = true, .seconds = 4});
  // The old picture has exactly the name the cut would use. It must go even though no new one
  // replaces it, or it would pass for this task's thumbnail.
  test::write_file(task_dir / "t1_thumb.jpg", "old picture");
  EXPECT_EQ(cut_thumbnail(audio, task_dir.path(), "t1"), std::nullopt);
  EXPECT_FALSE(fs::exists(task_dir / "t1_thumb.jpg"));
}

TEST_F(ThumbnailOnClips, TaskIdsThatNameAnotherFolderGetNone) {
  const auto clip = test::make_clip(media_dir / "clip.mp4", {.seconds = 4});
  fs::create_directory(task_dir / "sub");
  // The explicit length of 3 keeps the NUL byte inside the id; without it the string would end
  // after "a".
  for (const std::string& id : {std::string("../escape"), std::string("sub/x"), std::string("a\0b", 3)}) {
    EXPECT_EQ(cut_thumbnail(clip, task_dir / "sub", id), std::nullopt) << id;
  }
  // From the folder "sub", the id "../escape" would lead to this path, so a file that got out
  // would appear here.
  EXPECT_FALSE(fs::exists(task_dir / "escape_thumb.jpg"));
  EXPECT_TRUE(fs::is_empty(task_dir / "sub"));
}

TEST(ThumbnailWithFakeFfmpeg, SeeksThreeSecondsAndIsNotRecordedWhenFfmpegFails) {
  test::FakeToolsFolder tools;
  test::TempDir dir;
  const auto args_file = dir / "args";
  // The fake writes a file and still exits with 1. The exit code decides, and the file it wrote
  // has to be removed.
  tools.install_recording_ffmpeg(args_file, "for last; do :; done\nprintf x > \"$last\"\nexit 1");
  EXPECT_EQ(cut_thumbnail(dir / "m.mp4", dir.path(), "id1"), std::nullopt);
  EXPECT_FALSE(fs::exists(dir / "id1_thumb.jpg"));
  // The recording holds the last attempt: the one from the start.
  EXPECT_EQ(test::recorded_args(args_file),
            (std::vector<std::string>{"-y", "-ss", "0", "-i", (dir / "m.mp4").string(), "-frames:v", "1", "-q:v",
                                      "2", (dir / "id1_thumb.jpg").string()}));

  tools.install_recording_ffmpeg(args_file, "for last; do :; done\nprintf x > \"$last\"");
  EXPECT_EQ(cut_thumbnail(dir / "m.mp4", dir.path(), "id1"), dir / "id1_thumb.jpg");
  // Index 2 is the value after "-ss". The first attempt succeeds, so no second one overwrites the
  // recording and the seek of 3 is still there.
  EXPECT_EQ(test::recorded_args(args_file).at(2), "3");
}

}  // namespace
}  // namespace vd::engine::media
