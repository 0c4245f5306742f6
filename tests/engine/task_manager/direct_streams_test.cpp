/*
 * Runs the direct stream downloader against a local file server and checks what it leaves behind:
 * the file in the output folder, the events in the sink, the log lines and the shared task list.
 * The fixture puts one task into that list and keeps its own copy, which is passed to the
 * downloader along with candidate URLs and the media they came from. Tests register files on the
 * server first, because a URL without a file serves as the failing candidate.
 */
#include "engine/task_manager/direct_streams.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "app/logging.h"

#include "support/log_capture.h"
#include "support/media_fixtures.h"
#include "support/range_file_server.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

namespace vd::engine::task_manager {
namespace {

using intelligence::MediaStream;
using intelligence::ResolvedMedia;

class DirectStreams : public ::testing::Test {
 protected:
  test::TempDir folder;
  test::TempDir media_dir;
  test::RangeFileServer files;
  test::RecordingSink sink;
  std::shared_ptr<TaskList> tasks = std::make_shared<TaskList>();
  records::DownloadTask task;
  records::DownloadOptions options;
  app::AppConfig settings;
  std::string clip;

  void SetUp() override {
    task.id = "t1";
    task.title = "My: clip";
    task.status = records::TaskStatus::Downloading;
    task.output_path = folder.path();
    // Stores a copy, so later changes by the downloader have to be read from the list and not from
    // the fixture's task.
    tasks->lock()->push_back(task);
    options.quality = "best";
    settings.proxy = "";
    clip = test::read_file(test::make_clip(media_dir / "clip.mp4", {}));
  }

  ResolvedMedia media_of(std::vector<MediaStream> streams) {
    return {.title = "My: clip", .source_url = "http://127.0.0.1/page", .streams = std::move(streams)};
  }

  std::vector<std::filesystem::path> folder_files() const {
    std::vector<std::filesystem::path> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      names.push_back(entry.path().filename());
    }
    // Directory iteration has no fixed order, so the names are sorted before they are compared
    // with an expected list.
    std::ranges::sort(names);
    return names;
  }

  // The default argument is evaluated on each call, so a run without an explicit control gets a
  // new one that nobody has cancelled.
  DownloadedFile run(const std::vector<std::string>& candidates, const ResolvedMedia& media,
                  const std::optional<TaskControl>& control = TaskControl::create()) {
    return download_direct_streams(candidates, task, media, options, settings, tasks, sink, control);
  }
};

TEST_F(DirectStreams, NextCandidateAfterAFailureAnnouncesEachSize) {
  files.add_file("good.mp4", clip);
  // The first URL has no file behind it and fails, the second succeeds, and the third must not be
  // reached. Each has its own size, so the two announcements show which candidates were tried and
  // in what order.
  const std::vector<std::string> candidates = {files.url("missing.mp4"), files.url("good.mp4"),
                                               files.url("never.mp4")};
  const auto media = media_of({{.url = candidates[0], .width = 1280, .height = 720},
                               {.url = candidates[1], .width = 640, .height = 360},
                               {.url = candidates[2], .height = 240}});
  test::LogCapture log;
  ASSERT_TRUE(run(candidates, media));

  EXPECT_EQ(folder_files(), (std::vector<std::filesystem::path>{"My_ clip.mp4"}));
  EXPECT_EQ(sink.payloads("task-media-info"),
            (std::vector<std::string>{R"({"media_height":720,"media_width":1280,"task_id":"t1"})",
                                      R"({"media_height":360,"media_width":640,"task_id":"t1"})"}));
  const auto lines = log.lines_of(log::targets::kTaskManager);
  const auto failed = std::ranges::find_if(lines, [&](const std::string& line) {
    return line.starts_with("[WARN] Direct stream failed (" + candidates[0] + "): ");
  });
  const auto next = std::ranges::find(lines, "[WARN] Native download trying next direct stream 2/3 for t1");
  // Both lines must be found before their order is compared: a missing second line would give the
  // end iterator, and the comparison would still pass.
  ASSERT_NE(failed, lines.end());
  ASSERT_NE(next, lines.end());
  EXPECT_LT(failed, next);
  // The list entry holds the width of the stream that worked, not the 1280 announced for the
  // failed one.
  EXPECT_EQ(tasks->lock()->front().media_width, 640U);
}

TEST_F(DirectStreams, EveryCandidateFailingGivesTheLastError) {
  // Two failures whose texts never vary (a refused connection's text counts the milliseconds it took).
  files.add_file("page.mp4", "<html><body>no media here</body></html>");
  const auto missing = files.url("missing.mp4");
  const auto no_media = files.url("page.mp4");
  const auto media = media_of({{.url = missing}});
  const auto only_missing = run({missing}, media);
  const auto only_no_media = run({no_media}, media);
  ASSERT_FALSE(only_missing);
  ASSERT_FALSE(only_no_media);
  // The two errors must differ, or the checks below could not tell the last failure from the
  // first. Running the pair in both orders then shows that position decides, not the kind of
  // failure.
  ASSERT_NE(only_missing.error(), only_no_media.error());
  EXPECT_EQ(run({missing, no_media}, media).error(), only_no_media.error());
  EXPECT_EQ(run({no_media, missing}, media).error(), only_missing.error());
}

// The same clip bytes are served under each name, so a different extension can only come from the
// URL. The match ignores case and also looks at the query, while .ts and a name without extension
// both end as .mp4.
TEST_F(DirectStreams, ExtensionFollowsWebmAnywhereInTheUrl) {
  struct Case {
    std::string name;
    std::string path;
    std::filesystem::path file;
  };
  const std::vector<Case> cases = {
      {"upper.WEBM", "upper.WEBM", "My_ clip.webm"},
      {"query", "query?type=.webm", "My_ clip.webm"},
      {"seg.ts", "seg.ts", "My_ clip.mp4"},
      {"plain", "plain", "My_ clip.mp4"},
  };
  for (const auto& [name, path, file] : cases) {
    // Cases share output names, so the folder is emptied to keep one case's file from satisfying
    // the next.
    std::filesystem::remove_all(folder.path());
    std::filesystem::create_directories(folder.path());
    files.add_file(name, clip);
    const auto url = files.url(path);
    ASSERT_TRUE(run({url}, media_of({{.url = url}}))) << path;
    EXPECT_EQ(folder_files(), (std::vector<std::filesystem::path>{file})) << path;
  }
}

TEST_F(DirectStreams, AudioOnlyBecomesAnMp3AndAnnouncesNoSize) {
  options.format = records::FormatOption::AudioOnly;
  files.add_file("song.mp4", clip);
  const auto url = files.url("song.mp4");
  // The stream has a width and height, so the missing size event below is due to the audio format
  // and not to absent data. Only the .mp3 remains in the folder after a successful conversion.
  ASSERT_TRUE(run({url}, media_of({{.url = url, .width = 320, .height = 240}})));
  EXPECT_EQ(folder_files(), (std::vector<std::filesystem::path>{"My_ clip.mp3"}));
  EXPECT_TRUE(sink.payloads("task-media-info").empty());
}

TEST_F(DirectStreams, FailedConversionKeepsTheDownload) {
  options.format = records::FormatOption::AudioOnly;
  // These bytes download without trouble but are not media, so the failure comes from the
  // conversion step.
  files.add_file("noise.mp4", std::string(4096, 'z'));
  const auto url = files.url("noise.mp4");
  const auto status = run({url}, media_of({{.url = url}}));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind(), app::ErrorKind::Ffmpeg);
  EXPECT_TRUE(status.error().display().starts_with("Audio extraction failed: ")) << status.error().display();
  // Being longer than the prefix means that the message carries some detail after it.
  EXPECT_GT(status.error().display().size(), std::string_view("Audio extraction failed: ").size());
  EXPECT_EQ(folder_files(), (std::vector<std::filesystem::path>{"My_ clip.mp4"}));
}

TEST_F(DirectStreams, CancellationEndsTheRun) {
  const auto control = TaskControl::create();
  // Cancelled before the run starts, with a file that could be served, so cancellation is the only
  // reason to fail.
  control.cancelled.cancel();
  files.add_file("a.mp4", clip);
  const auto status = run({files.url("a.mp4")}, media_of({{.url = files.url("a.mp4")}}), control);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().display(), "Download cancelled");
  EXPECT_TRUE(folder_files().empty());
  // An empty candidate list is an error of its own, even with a control that is not cancelled.
  EXPECT_EQ(run({}, media_of({})).error().display(), "No direct media streams found");
}

}  // namespace
}  // namespace vd::engine::task_manager
