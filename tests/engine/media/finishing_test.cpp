/*
 * Checks the steps that follow a download: finding the task's media file in the folder, making a
 * Youku file playable, collecting subtitles, removing partial files and, with auto-classify on,
 * setting category, tags and thumbnail. A test fills the fixture's folder first, since the search
 * reads what is really on disk, then calls finish_download and looks at the result. Some tests
 * also compare the folder listing or the log; a log capture has to exist before the call whose
 * lines it should hold. Much of the work goes into file ownership: names that begin alike, files
 * of other tasks and paths reported by the download.
 */
#include "engine/media/finishing.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/media/media_probe.h"
#include "support/fake_ffmpeg.h"
#include "support/log_capture.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace vd::engine::media {
namespace {

namespace fs = std::filesystem;
using records::Category;
using records::DownloadTask;
using records::Platform;

// Log target used as a filter, so that lines from the ffmpeg module stay out of the comparison.
constexpr std::string_view kPostprocess = "video_downloader_lib::service::postprocess";

// GoogleTest builds a new fixture for each test, so the search cannot come across files from
// another test.
class FinishingTest : public ::testing::Test {
 protected:
  test::TempDir folder;

  // News, "Mine" and /elsewhere/own.jpg work as markers: seeing them in a result means the task's
  // own values were carried over. The file stem is not set here; tests that depend on a certain
  // stem assign it themselves.
  DownloadTask task(Platform platform, std::string title) const {
    auto made = DownloadTask::create("https://example.com/v", platform, "best", records::FormatOption::Video);
    made.id = "task-1";
    made.title = std::move(title);
    made.output_path = folder.path();
    made.category = Category::News;
    made.tags = {"Mine"};
    made.local_thumbnail = "/elsewhere/own.jpg";
    return made;
  }

  app::AppConfig classify(bool on) const {
    app::AppConfig settings;
    settings.auto_classify = on;
    settings.download_dir = folder.path();
    return settings;
  }

  // A directory iterator has no defined order, so the names are sorted before they meet a literal
  // list. Subfolders are listed too.
  std::vector<std::string> names() const {
    std::vector<std::string> list;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      list.push_back(entry.path().filename().string());
    }
    std::ranges::sort(list);
    return list;
  }
};

TEST_F(FinishingTest, YoukuContainerIsRemuxedToMp4) {
  const auto mkv = test::make_clip(folder / "clip.mkv", {.seconds = 1});
  const test::LogCapture log;
  const auto result = finish_download(task(Platform::Youku, "clip"), classify(false));
  EXPECT_EQ(result.output_file, folder / "clip.mp4");
  // One name in the listing shows two things: the MKV is gone and no temporary file was left
  // beside the new MP4.
  EXPECT_EQ(names(), std::vector<std::string>{"clip.mp4"});
  EXPECT_EQ(log.lines_of(kPostprocess),
            std::vector<std::string>{"[INFO] Youku playable output: " + (folder / "clip.mp4").string()});
  EXPECT_FALSE(fs::exists(mkv));
}

TEST_F(FinishingTest, PlayableYoukuMp4IsKeptAndBothLinesAreLogged) {
  const auto mp4 = test::make_clip(folder / "clip.mp4", {.seconds = 1});
  const test::LogCapture log;
  const auto result = finish_download(task(Platform::Youku, "clip"), classify(false));
  EXPECT_EQ(result.output_file, mp4);
  // The whole log is compared here instead of one target, because the order counts: the ffmpeg
  // module reports first, the post-processing step second.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "[INFO][video_downloader_lib::engine::ffmpeg] Youku output already looks playable: " + mp4.string(),
                "[INFO][video_downloader_lib::service::postprocess] Youku playable output: " + mp4.string()}));
}

TEST_F(FinishingTest, OtherSitesAreNotConverted) {
  // On Youku both the container and the HEVC codec would be grounds for a conversion. On another
  // platform the bytes must stay the same and nothing may be logged.
  const auto mkv = test::make_clip(folder / "clip.mkv", {.seconds = 1, .video_encoder = "libx265"});
  const auto before = test::read_file(mkv);
  const test::LogCapture log;
  const auto result = finish_download(task(Platform::Youtube, "clip"), classify(false));
  EXPECT_EQ(result.output_file, mkv);
  EXPECT_EQ(test::read_file(mkv), before);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(FinishingTest, FailedYoukuConversionKeepsTheDownloadedFile) {
  test::FakeToolsFolder tools;
  tools.install_ffmpeg("echo 'no muxer' >&2\nexit 1");
  const auto mkv = test::make_clip(folder / "clip.mkv", {.seconds = 1});
  const test::LogCapture log;
  // A failed conversion does not fail the download. The result still names the MKV, and what
  // ffmpeg wrote to stderr ends up in the warning.
  const auto result = finish_download(task(Platform::Youku, "clip"), classify(false));
  EXPECT_EQ(result.output_file, mkv);
  EXPECT_EQ(log.lines_of(kPostprocess),
            std::vector<std::string>{"[WARN] Youku playable convert skipped: Remux failed: no muxer"});
}

TEST_F(FinishingTest, AutoClassifySetsCategoryTagsAndThumbnail) {
  // Four seconds is longer than the three-second seek of the thumbnail cut, so the first attempt
  // already finds a frame.
  const auto clip = test::make_clip(folder / "Linux kernel tutorial.mp4", {.seconds = 4});
  test::write_file(folder / "Linux kernel tutorial.en.srt", "1");
  test::write_file(folder / "Linux kernel tutorial.de.vtt", "1");
  test::write_file(folder / "notes.txt", "not a subtitle");
  test::write_file(folder / "Linux kernel tutorial.mp4.part", "left over");
  // The hashtags are in the title but not in the file names. The files are found through
  // file_stem, while the tags come from the title.
  auto own = task(Platform::Youtube, "Linux kernel tutorial #linux #Ubuntu");
  own.file_stem = "Linux kernel tutorial";
  const auto result = finish_download(own, classify(true));
  EXPECT_EQ(result.output_file, clip);
  EXPECT_EQ(result.category, Category::Tutorial);
  EXPECT_EQ(result.tags, (std::vector<std::string>{"Tutorial", "YouTube", "Linux", "linux", "Ubuntu"}));
  // The new picture is named from the task id and takes the place of /elsewhere/own.jpg.
  EXPECT_EQ(result.local_thumbnail, folder / "task-1_thumb.jpg");
  const auto picture = probe_media(folder / "task-1_thumb.jpg");
  ASSERT_TRUE(picture) << picture.error();
  // ffprobe reports a JPEG as a video stream with the codec mjpeg, so this proves a real picture
  // and not just a file of that name.
  EXPECT_EQ(picture->video_codec, "mjpeg");
  // The order of the subtitle paths is not promised, so a sorted copy is compared.
  auto subtitles = result.subtitle_paths;
  std::ranges::sort(subtitles);
  EXPECT_EQ(subtitles, (std::vector<fs::path>{folder / "Linux kernel tutorial.de.vtt",
                                               folder / "Linux kernel tutorial.en.srt"}));
  // A partial file named from the task's stem is removed once the task is finished.
  EXPECT_FALSE(fs::exists(folder / "Linux kernel tutorial.mp4.part"));
}

TEST_F(FinishingTest, TheTaskTakesItsOwnFileNotAnotherTasksNewerOne) {
  const auto own_file = test::make_clip(folder / "clip.mp4", {.seconds = 1});
  // Set back by an hour, the right file is clearly older than "clip (1).mp4". Choosing by time
  // alone would take the wrong one, so the stem has to rule out both that clip and its subtitle.
  fs::last_write_time(own_file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  test::make_clip(folder / "clip (1).mp4", {.seconds = 1});
  test::write_file(folder / "clip (1).en.srt", "1");
  auto own = task(Platform::Youtube, "clip");
  own.file_stem = "clip";

  const auto searched = finish_download(own, classify(false));
  EXPECT_EQ(searched.output_file, own_file);
  EXPECT_TRUE(searched.subtitle_paths.empty());
  // The file the download reported wins over the search, unless it is gone.
  const auto written = test::make_clip(folder / "clip [240p].mp4", {.seconds = 1});
  // Two hours back makes this the oldest clip in the folder, so it can win only by being reported.
  // "clip [240p]" still counts as named from the stem "clip".
  fs::last_write_time(written, fs::file_time_type::clock::now() - std::chrono::hours(2));
  EXPECT_EQ(finish_download(own, classify(false), {}, {}, written).output_file, written);
  EXPECT_EQ(finish_download(own, classify(false), {}, {}, folder / "gone.mp4").output_file, own_file);
}

// A reported file counts only when it is named from the task's stem and lies in the task's own folder.
TEST_F(FinishingTest, AReportedFileOfAnotherStemOrFolderIsNotTaken) {
  const auto own_file = test::make_clip(folder / "Episode 1.mp4", {.seconds = 1});
  // The own file is older than the others, so picking the newest file cannot give the right answer
  // by chance.
  fs::last_write_time(own_file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  fs::create_directories(folder / "elsewhere");
  const auto outside = test::make_clip(folder / "elsewhere" / "Episode 1.mp4", {.seconds = 1});
  auto own = task(Platform::Other, "Episode 1");
  own.file_stem = "Episode 1";
  // Each path misses in its own way: a longer number that merely begins with "Episode 1", the
  // right name one folder down, that same file reached through "..", and a file outside the task's
  // folder. For each of them the search has to supply the result.
  for (const auto& reported : {test::make_clip(folder / "Episode 10.mp4", {.seconds = 1}), outside,
                               folder / ".." / folder.path().filename() / "elsewhere" / "Episode 1.mp4",
                               fs::path("/etc/os-release")}) {
    EXPECT_EQ(finish_download(own, classify(false), {}, {}, reported).output_file, own_file) << reported;
  }
  // This path goes down and up again but resolves to the task's own file, so the detour must not
  // change the result.
  EXPECT_EQ(finish_download(own, classify(false), {}, {}, folder / "elsewhere" / ".." / "Episode 1.mp4").output_file,
            own_file);
}

// "Episode 1.5.mp4" is named from "Episode 1" too; it belongs to the task whose longer stem made it, finished or
// not, while a file of "Episode 1.5" that no task in the folder claims still counts.
TEST_F(FinishingTest, FilesOfALongerStemInTheFolderBelongToThatTask) {
  const auto own_file = test::make_clip(folder / "Episode 1.mp4", {.seconds = 1});
  fs::last_write_time(own_file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  test::write_file(folder / "Episode 1.en.vtt", "1");
  test::make_clip(folder / "Episode 1.5.mp4", {.seconds = 1});
  test::write_file(folder / "Episode 1.5.en.vtt", "1");
  auto own = task(Platform::Youtube, "Episode 1");
  own.file_stem = "Episode 1";
  // One owner is finished and the other still running. In both rounds the newer "Episode 1.5.mp4"
  // and its subtitle must stay out of this task's result.
  for (const auto status : {records::TaskStatus::Completed, records::TaskStatus::Downloading}) {
    auto other = task(Platform::Youtube, "Episode 1.5");
    other.id = "task-2";
    other.file_stem = "Episode 1.5";
    other.status = status;
    const auto result = finish_download(own, classify(false), std::vector<DownloadTask>{other});
    EXPECT_EQ(result.output_file, own_file);
    EXPECT_EQ(result.subtitle_paths, std::vector<fs::path>{folder / "Episode 1.en.vtt"});
  }
  auto elsewhere = task(Platform::Youtube, "Episode 1.5");
  elsewhere.id = "task-2";
  // The same title in another folder claims nothing here. "Episode 1.5.mp4" is then free to be
  // taken, and it wins over the file that was set back by an hour.
  elsewhere.output_path = folder / "other";
  EXPECT_EQ(finish_download(own, classify(false), std::vector<DownloadTask>{elsewhere}).output_file,
            folder / "Episode 1.5.mp4");
}

// A finished "Episode 1" leaves the resume data of "Episode 10" in the folder, whatever that task's status.
TEST_F(FinishingTest, PartialFilesOfALongerStemStayWhateverItsStatus) {
  // Both tasks get files with the same endings, so the stem alone decides: "Episode 1.mp4.part"
  // goes and "Episode 10.mp4.part" stays.
  constexpr std::array<std::string_view, 4> kSuffixes = {".mp4.part", ".mp4.part0", ".mp4.part1",
                                                         ".mp4.native.ytdl.source"};
  for (const auto status : {records::TaskStatus::Completed, records::TaskStatus::Failed,
                            records::TaskStatus::Cancelled, records::TaskStatus::Paused}) {
    std::vector<std::string> kept;
    for (const auto suffix : kSuffixes) {
      // Written anew in each round, because the round before has deleted the files of "Episode 1".
      test::write_file(folder / ("Episode 1" + std::string(suffix)), "mine");
      kept.push_back("Episode 10" + std::string(suffix));
      test::write_file(folder / kept.back(), "resume data");
    }
    // names() returns a sorted list, and ".mp4.native.ytdl.source" sorts before ".mp4.part"
    // although it comes last in the table.
    std::ranges::sort(kept);
    auto ten = task(Platform::Other, "Episode 10");
    ten.id = "task-2";
    ten.status = status;
    static_cast<void>(finish_download(task(Platform::Other, "Episode 1"), classify(false), std::vector{ten}));
    // Equality checks both directions: nothing of "Episode 1" is left and nothing of "Episode 10"
    // is lost.
    EXPECT_EQ(names(), kept) << static_cast<int>(status);
  }
}

TEST_F(FinishingTest, ShortClipStillGetsAThumbnail) {
  // One second is less than the three-second seek, so the picture has to come from the second
  // attempt at the start of the clip.
  test::make_clip(folder / "short.mp4", {.seconds = 1});
  const auto result = finish_download(task(Platform::Tiktok, "short"), classify(true));
  EXPECT_EQ(result.local_thumbnail, folder / "task-1_thumb.jpg");
  EXPECT_TRUE(fs::exists(folder / "task-1_thumb.jpg"));
}

TEST_F(FinishingTest, AutoClassifyOffKeepsTheTaskOwnLabels) {
  test::make_clip(folder / "clip.mp4", {.seconds = 4});
  // The title would give Gaming, so News and "Mine" show that classification did not run. With a
  // thumbnail the task keeps it; without one none is cut, which the listing after the loop
  // confirms.
  for (const bool has_thumbnail : {true, false}) {
    auto own = task(Platform::Youtube, "Elden Ring game review");
    if (!has_thumbnail) {
      own.local_thumbnail.reset();
    }
    const auto result = finish_download(own, classify(false));
    EXPECT_EQ(result.category, Category::News);
    EXPECT_EQ(result.tags, std::vector<std::string>{"Mine"});
    EXPECT_EQ(result.local_thumbnail, own.local_thumbnail);
  }
  EXPECT_EQ(names(), std::vector<std::string>{"clip.mp4"});
}

TEST_F(FinishingTest, NoMediaFileStillClassifiesAndDropsTheThumbnail) {
  test::write_file(folder / "readme.txt", "x");
  // Youku would normally mean a conversion, but without a media file there is nothing to convert.
  // The category needs only the title and platform, so it is set all the same.
  const auto result = finish_download(task(Platform::Youku, "Elden Ring game review"), classify(true));
  EXPECT_EQ(result.output_file, std::nullopt);
  EXPECT_EQ(result.category, Category::Gaming);
  EXPECT_EQ(result.tags.front(), "Gaming");
  // The task's own thumbnail is no fallback here: with auto-classify on, the field is empty when
  // there was no file to cut from.
  EXPECT_EQ(result.local_thumbnail, std::nullopt);
  EXPECT_TRUE(result.subtitle_paths.empty());
}

}  // namespace
}  // namespace vd::engine::media
