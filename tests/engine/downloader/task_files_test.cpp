/*
 * Pins down how a download task's files are recognised on disk: which leftovers a cleanup may
 * delete, which name a new download gets, and which finished media and subtitles belong to a stem.
 * The cleanup tests fill a temporary folder, run the cleanup for a task and compare the names that
 * remain, so a wrongly deleted file fails a test just as a forgotten one does. Names are compared
 * through a reduced key of letters and digits, which is why many cases use names whose keys are
 * equal or begin alike. The stem choice and the path check work on plain values and need no
 * folder.
 */
#include "engine/downloader/task_files.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "engine/downloader/file_name.h"
#include "support/temp_dir.h"

namespace vd::engine::downloader {
namespace {

using namespace std::chrono_literals;

// Lists one level only, folders included. Returning a set makes comparisons independent of the
// order in which the file system lists entries.
std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Leaves file_stem unset, so a cleanup has only the title to go by; tests about a task's own stem
// set it afterwards.
records::DownloadTask task_in(const std::filesystem::path& dir, std::string title, std::string id = "t1") {
  records::DownloadTask task;
  task.id = std::move(id);
  task.title = std::move(title);
  task.output_path = dir;
  return task;
}

TEST(PartialFiles, KeyKeepsLettersAndDigitsLowerCased) {
  EXPECT_EQ(file_name_key("Ab C!1"), "abc1");
  // Letters outside ASCII count as letters and are lower-cased too, full-width ones included; only
  // the spaces drop out here.
  EXPECT_EQ(file_name_key("Ünïcode 视频 ＡＢ"), "ünïcode视频ａｂ");
}

TEST(PartialFiles, DeletesOnlyThisTasksPartialFiles) {
  test::TempDir dir;
  // The title's key is "myvideo", so "my-video.ytdl" goes although it is spelled differently. The
  // finished .mp4, the ".part-Frag3" file and the name with "Intro" in front have to stay.
  for (const auto* name : {"My Video.mp4", "My Video.mp4.part", "My Video.f137.mp4.part3", "my-video.ytdl",
                           "Other Clip.part", "concat.txt", "My Video.part-Frag3", "Intro My Video.part",
                           "My Video.webm.frag", "My Video.temp"}) {
    test::write_file(dir / name, "x");
  }
  // Holds a file two levels down, so the cleanup must remove the folder recursively. The two
  // folders made next survive: one has the wrong ending, the other lacks the leading dot.
  std::filesystem::create_directories(dir / ".myvideo_hls" / "nested");
  test::write_file(dir / ".myvideo_hls" / "nested" / "seg0.ts", "x");
  std::filesystem::create_directories(dir / ".myvideo_tmp");
  std::filesystem::create_directories(dir / "My Video_hls");

  cleanup_partial_files(task_in(dir.path(), "My Video"), dir.path());

  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"My Video.mp4", "Other Clip.part", "concat.txt", "My Video.part-Frag3",
                                   "Intro My Video.part", ".myvideo_tmp", "My Video_hls"}));
}

TEST(PartialFiles, LongTitlesAreMatchedByTheirCutStem) {
  const std::string kana = "\xE3\x81\x82";  // one three-byte character
  // 43 characters of three bytes plus "x" make 130 bytes, and 50 make 150. Only the first length
  // is not a multiple of three, so the two titles end differently around the cut.
  for (const auto& [characters, tail] : {std::pair{43, "x"}, {50, ""}}) {  // titles of 130 and 150 bytes
    std::string title;
    for (int i = 0; i < characters; ++i) {
      title += kana;
    }
    title += tail;
    SCOPED_TRACE(title.size());
    test::TempDir dir;
    const auto stem = title_file_stem(title);
    // Without this guard a larger length limit would leave the title uncut, and the test would
    // pass without trying a shortened stem.
    ASSERT_LT(stem.size(), title.size());
    for (const auto& suffix : {".mp4", ".mp4.part", ".mp4.part2", ".mp4.native.ytdl", ".mp4.native.ytdl.source",
                               ".f137.mp4.part"}) {
      test::write_file(dir / (stem + suffix), "x");
    }
    std::filesystem::create_directories(dir / ("." + stem + "_hls"));

    cleanup_partial_files(task_in(dir.path(), title), dir.path());

    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{stem + ".mp4"}));
  }
}

TEST(PartialFiles, TheTasksOwnStemDecidesOverItsTitle) {
  test::TempDir dir;
  test::write_file(dir / "My Video.mp4.part", "x");
  test::write_file(dir / "My Video (1).mp4.part", "x");
  // Shares its title with t1, and only file_stem tells them apart. A cleanup going by the title
  // would aim at t1's "My Video.mp4.part" instead of "My Video (1).mp4.part".
  auto second = task_in(dir.path(), "My Video", "t2");
  second.file_stem = "My Video (1)";
  const std::vector<records::DownloadTask> others = {task_in(dir.path(), "My Video", "t1")};

  cleanup_partial_files(second, dir.path(), others);

  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"My Video.mp4.part"}));
}

TEST(FileStems, AFreeNameIsChosenAndTheTasksOwnKept) {
  struct Case {
    std::string what;
    // The stem the task used before, if any. It turns partial data under that name from an
    // obstacle into something to resume, but is given up when a finished file or another task has
    // the name, or when it is neither the title's stem nor that stem with a number.
    std::optional<std::string> kept;
    // Names already in the folder. A numbered name does not block the plain one: with only "video
    // (1).mp4" present, "video" is still free.
    std::vector<std::string> names;
    // Stems held by other tasks, which count even with no file on disk. In the case "both", the
    // folder takes "video" and "video (1)", a claim takes "video (2)", and the result is "video
    // (3)".
    std::vector<std::string> claimed;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty folder", std::nullopt, {}, {}, "video"},
      {"finished file", std::nullopt, {"video.mp4"}, {}, "video (1)"},
      {"quality-named file", std::nullopt, {"video [720p].mp4"}, {}, "video (1)"},
      {"claimed by another task", std::nullopt, {}, {"video"}, "video (1)"},
      {"both", std::nullopt, {"video.mp4", "video (1).mp4.part"}, {"video (2)"}, "video (3)"},
      {"other names only", std::nullopt, {"video (1).mp4", "videos.mp4", "video_hls"}, {}, "video"},
      {"someone's partial data", std::nullopt, {"video.mp4.part"}, {}, "video (1)"},
      {"segment folder", std::nullopt, {".video_hls"}, {}, "video (1)"},
      {"own partial data", "video (1)", {"video.mp4", "video (1).mp4.part", "video (1).mp4.native.ytdl.source",
                                         ".video (1)_hls"}, {}, "video (1)"},
      {"own yt-dlp formats and fragments", "video", {"video.f137.mp4", "video.f140.m4a.part",
                                                     "video.f140.m4a.part-Frag3"}, {}, "video"},
      {"someone's format file", std::nullopt, {"video.f137.mp4"}, {}, "video (1)"},
      {"own name, a file that only looks like a format", "video", {"video.final.mp4"}, {}, "video (1)"},
      {"own name finished meanwhile", "video", {"video.mp4"}, {}, "video (1)"},
      {"own name claimed meanwhile", "video", {}, {"video"}, "video (1)"},
      {"kept from another title", "clip", {}, {}, "video"},
      {"kept with junk", "video (x)", {}, {}, "video"},
  };
  for (const auto& [what, kept, names, claimed, expected] : cases) {
    EXPECT_EQ(choose_file_stem("video", kept, names, claimed), expected) << what;
  }
}

TEST(PartialFiles, LeavesFilesThatAnotherUnfinishedTaskClaims) {
  test::TempDir dir;
  test::write_file(dir / "My Video.mp4.part", "x");
  test::write_file(dir / "My Video 2.mp4.part", "x");
  // The key "myvideo2" begins with "myvideo", so the name alone does not rule this file out for
  // the first task. Listing its owner here is what protects it.
  const std::vector<records::DownloadTask> others = {task_in(dir.path(), "My Video 2", "t2")};

  cleanup_partial_files(task_in(dir.path(), "My Video"), dir.path(), others);

  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"My Video 2.mp4.part"}));
}

// "A-B video" and "A B video" name their files differently but reduce to one key: while either stays, neither's
// files can be told apart, so both stay; once both leave (a clear), both go.
TEST(PartialFiles, StemsOfOneKeyKeepEachOthersFiles) {
  test::TempDir dir;
  const std::vector<records::DownloadTask> both = {task_in(dir.path(), "A-B video", "t1"),
                                                   task_in(dir.path(), "A B video", "t2")};
  test::write_file(dir / "A-B video.mp4.part", "x");
  test::write_file(dir / "A B video.mp4.part", "x");
  std::filesystem::create_directories(dir / ".A B video_hls");

  cleanup_partial_files(both[0], dir.path(), both);
  cleanup_partial_files(both[1], dir.path(), both);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"A-B video.mp4.part", "A B video.mp4.part",
                                                         ".A B video_hls"}));

  // The same two tasks are cleared and then passed to spare, which must not let tasks leaving
  // together protect one another. Calling spare before run matters, since run does the deleting.
  PartialFileCleanup clear(both, dir.path());
  clear.spare(both);
  clear.run();
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// Partial files are deleted only in the download folder or a folder this installation downloaded the task into,
// both taken with links and ".." resolved.
TEST(PartialFiles, OnlyTheDownloadFolderOrARecordedOneIsCleaned) {
  test::TempDir root;
  const auto downloads = root / "downloads";
  const auto outside = root / "outside";
  std::filesystem::create_directories(downloads / "YouTube");
  std::filesystem::create_directories(outside);
  std::filesystem::create_directory_symlink(outside, downloads / "linked");
  struct Case {
    std::string name;
    std::filesystem::path folder;
    bool recorded;
    bool cleaned;
  };
  for (const auto& [name, folder, recorded, cleaned] : std::initializer_list<Case>{
           {"a platform folder of the download folder", downloads / "YouTube", false, true},
           {"the download folder itself", downloads, false, true},
           {"a folder elsewhere", outside, false, false},
           {"a folder elsewhere that it downloaded into", outside, true, true},
           {"a link out of the download folder", downloads / "linked", false, false},
           {"a way out by ..", downloads / "YouTube" / ".." / ".." / "outside", false, false},
       }) {
    const std::set<std::string> leftovers = {"secret.mp4.part", "secret.ytdl", ".secret_hls"};
    // Written through the folder as spelled, so in the link and ".." cases the files really land
    // in the outside folder.
    test::write_file(folder / "secret.mp4.part", "x");
    test::write_file(folder / "secret.ytdl", "x");
    std::filesystem::create_directories(folder / ".secret_hls");
    auto task = task_in(folder, "secret");
    task.file_stem = "secret";
    if (recorded) {
      // Recording takes the resolved form of the folder; value() throws if there is none, which
      // ends the test instead of recording nothing.
      record_download_folder(task, recorded_folder_form(folder).value());
    }
    cleanup_partial_files(task, downloads);
    std::set<std::string> left;
    // The download folder also contains "YouTube" and "linked", so only the planted names are
    // compared. Both inputs are sorted sets, as set_intersection requires.
    std::ranges::set_intersection(names_in(folder), leftovers, std::inserter(left, left.end()));
    EXPECT_EQ(left, cleaned ? std::set<std::string>{} : leftovers) << name;
    // Several cases reach the same outside folder, and files that rightly survived one would leak
    // into the next. Both folders are made again because the link needs its target and the ".."
    // path passes through "YouTube".
    std::filesystem::remove_all(outside);
    std::filesystem::create_directories(outside);
    std::filesystem::remove_all(downloads / "YouTube");
    std::filesystem::create_directories(downloads / "YouTube");
  }
  EXPECT_EQ(recorded_folder_form(downloads / "linked" / "."), outside);
  EXPECT_EQ(recorded_folder_form(""), std::nullopt);

  // Cleared together elsewhere: the one that ran here loses its files, the imported one keeps them, though its
  // key is the longer one.
  test::write_file(outside / "Episode 1.mp4.part", "x");
  test::write_file(outside / "Episode 10.mp4.part", "x");
  std::vector<records::DownloadTask> both = {task_in(outside, "Episode 1", "here"),
                                             task_in(outside, "Episode 10", "imported")};
  // Only the first task gets a record, although both name the same output folder: permission
  // belongs to the task, not to the folder.
  record_download_folder(both[0], recorded_folder_form(outside).value());
  PartialFileCleanup clear(both, downloads);
  clear.run();
  EXPECT_EQ(names_in(outside), std::set<std::string>{"Episode 10.mp4.part"});
}

TEST(PartialFiles, ShortTitlesAndMissingFoldersDeleteNothing) {
  test::TempDir dir;
  test::write_file(dir / "abc.part", "x");
  // The title reduces to "abc", the same key as the file's stem, yet nothing is deleted: a key
  // this short is too weak as evidence of ownership.
  cleanup_partial_files(task_in(dir.path(), "A-b-C"), dir.path());
  cleanup_partial_files(task_in(dir.path(), ""), dir.path());
  // The title is long enough here, so the missing folder is the only obstacle, and it must not
  // raise an error.
  cleanup_partial_files(task_in(dir / "missing", "Long enough"), dir.path());
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"abc.part"}));
}

TEST(PartialFiles, HomeDotFoldersSurvive) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / ".config");
  test::write_file(dir / ".config" / "settings", "x");
  // The key equals that of ".config", so a match on the key alone would delete a settings folder.
  // A dot folder also needs the "_hls" ending.
  cleanup_partial_files(task_in(dir.path(), "config"), dir.path());
  cleanup_partial_files(task_in(dir.path(), "Config Tutorial"), dir.path());
  EXPECT_TRUE(std::filesystem::exists(dir / ".config" / "settings"));
}

// The time is set after writing, because writing the file would update it again.
void touch_at(const std::filesystem::path& path, std::filesystem::file_time_type time) {
  test::write_file(path, "x");
  std::filesystem::last_write_time(path, time);
}

TEST(FolderScans, NewestMediaFileAndSubtitlesOfTheStem) {
  test::TempDir dir;
  // An hour back keeps even base + 30min in the past. The folder "Clip.folder.mp4", created now,
  // is therefore newer than the files and would win if folders counted.
  const auto base = std::filesystem::file_time_type::clock::now() - 1h;
  touch_at(dir / "Clip.mp4", base);
  touch_at(dir / "Clip [720p].MKV", base + 10min);
  touch_at(dir / "Clip.mp4.part", base + 20min);
  touch_at(dir / "Clip (1).mp4", base + 30min);  // another task's file
  touch_at(dir / "Other.mp4", base + 30min);
  touch_at(dir / ".mp4", base + 30min);
  std::filesystem::create_directories(dir / "Clip.folder.mp4");
  touch_at(dir / "Clip.en.SRT", base);
  touch_at(dir / "Clip.vtt", base);
  touch_at(dir / "Clip.ass", base);
  touch_at(dir / "Other.srt", base);
  touch_at(dir / "Clip.txt", base);
  std::filesystem::create_directories(dir / "Clip.sub.srt");
  std::filesystem::create_symlink(dir / "Clip.mp4", dir / "Clip.link.webm");
  std::filesystem::last_write_time(dir / "Clip.mp4", base);

  // The .MKV at base + 10min wins, since the newer entries are a partial file, other stems, a bare
  // ".mp4" and a folder. Its upper-case extension must still count as media.
  EXPECT_EQ(find_newest_media_file(dir.path(), "Clip"), dir / "Clip [720p].MKV");
  EXPECT_EQ(find_newest_media_file(dir.path(), "Clip (1)"), dir / "Clip (1).mp4");
  auto subtitles = list_subtitle_files(dir.path(), "Clip");
  // Directory order is unspecified, so the list is sorted before it is compared.
  std::ranges::sort(subtitles);
  EXPECT_EQ(subtitles, (std::vector<std::filesystem::path>{dir / "Clip.ass", dir / "Clip.en.SRT", dir / "Clip.vtt"}));
  EXPECT_EQ(find_newest_media_file(dir.path(), "Missing"), std::nullopt);
  EXPECT_EQ(find_newest_media_file(dir / "missing", "Clip"), std::nullopt);
  EXPECT_TRUE(list_subtitle_files(dir / "missing", "Clip").empty());
}

TEST(FolderScans, AFileOfTheStemLiesDirectlyInTheFolder) {
  const std::filesystem::path folder = "/data/Videos";
  struct Case {
    std::filesystem::path file;
    bool own;
  };
  // The test creates none of these paths, so the answer cannot depend on the file existing. "."
  // and ".." are resolved before the parent is compared: "./sub/../" leads back into the folder,
  // while "../" leaves it.
  for (const auto& [file, own] : std::initializer_list<Case>{
           {"/data/Videos/Episode 1.mp4", true},
           {"/data/Videos/Episode 1 [1080p].mp4", true},
           {"/data/Videos/./sub/../Episode 1.en.vtt", true},
           {"/data/Videos/Episode 10.mp4", false},
           {"/data/Videos/sub/Episode 1.mp4", false},
           {"/data/Videos/../Episode 1.mp4", false},
           {"/data/Videos/../Videos2/Episode 1.mp4", false},
           {"/etc/os-release", false},
           {"/data/Videos/", false},
       }) {
    EXPECT_EQ(file_of_stem(file, folder, "Episode 1").has_value(), own) << file;
  }
  // The returned path is the normalised one, not the spelling passed in. The next two checks show
  // that a trailing slash or ".." in the folder makes no difference either.
  EXPECT_EQ(file_of_stem("/data/Videos/./sub/../Episode 1.en.vtt", folder, "Episode 1"),
            "/data/Videos/Episode 1.en.vtt");
  EXPECT_EQ(file_of_stem("/data/Videos/Episode 1.mp4", "/data/Videos/", "Episode 1"), "/data/Videos/Episode 1.mp4");
  EXPECT_EQ(file_of_stem("/data/Videos/Episode 1.mp4", "/data/x/../Videos", "Episode 1"),
            "/data/Videos/Episode 1.mp4");
}

TEST(FolderScans, EqualTimesKeepTheFirstListed) {
  test::TempDir dir;
  const auto time = std::filesystem::file_time_type::clock::now() - 1h;
  touch_at(dir / "one.mp4", time);
  touch_at(dir / "one.webm", time);
  std::filesystem::path first;
  // Takes the expected file from the actual listing, as its order is not fixed. With equal times a
  // later file must not replace an earlier one, so the search has to require a strictly newer
  // time.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    first = entry.path();
    break;
  }
  EXPECT_EQ(find_newest_media_file(dir.path(), "one"), first);
}

}  // namespace
}  // namespace vd::engine::downloader
