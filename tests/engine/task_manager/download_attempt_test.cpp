/*
 * Checks how a download attempt picks and orders its URLs, and which downloader gets them when one
 * fails. The first tests call the ordering helpers directly on hand-made streams. The later ones
 * run whole attempts against loopback servers, with a script in place of yt-dlp. That script logs
 * the URL of each run, so the log shows which fallbacks were taken, while the shared task list and
 * the sink show what the attempt reported on the way.
 */
#include "engine/task_manager/download_attempt.h"

#include <array>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "engine/browser/capture_score.h"
#include "engine/intelligence/stream_selection.h"
#include "platform/folders.h"
#include "support/fake_tool.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/range_file_server.h"
#include "support/recording_sink.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vd::engine::task_manager {
namespace {

using intelligence::MediaStream;
using intelligence::ResolvedMedia;
using intelligence::StreamProtocol;
using records::DownloadOptions;

MediaStream stream(std::string url, std::optional<std::uint32_t> height, std::optional<std::uint64_t> bitrate) {
  return {.url = std::move(url), .height = height, .bitrate = bitrate};
}

DownloadOptions options(std::string quality, records::QualityPolicy policy = records::QualityPolicy::Flexible) {
  DownloadOptions result;
  result.quality = std::move(quality);
  result.quality_policy = policy;
  return result;
}

TEST(StreamOrder, HeightThenBitrateKeepingTies) {
  // Height decides first, so c with 1080 leads. Among the 720 streams d wins with bitrate 300, and
  // a and e, equal at 100, keep their input order. A missing height does not rank below a height
  // of 0: b, with bitrate 900, comes before f.
  const std::vector<MediaStream> streams = {stream("a", 720, 100), stream("b", std::nullopt, 900),
                                            stream("c", 1080, 5),  stream("d", 720, 300),
                                            stream("e", 720, 100), stream("f", 0, std::nullopt)};
  // The sort works on pointers into the vector above, which has to outlive them.
  std::vector<const MediaStream*> refs;
  for (const auto& s : streams) {
    refs.push_back(&s);
  }
  std::vector<std::string> order;
  for (const auto* s : sort_streams_by_height_bitrate(refs)) {
    order.push_back(s->url);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"c", "d", "a", "e", "b", "f"}));
}

TEST(DirectStreamCandidates, SelectedFirstThenByHeightAndBitrate) {
  ResolvedMedia media;
  // The last two entries have the greatest height but must not become candidates: one has no URL
  // and the other points to an HTML page.
  media.streams = {stream("https://cdn.test/low.mp4", 480, 1), stream("https://cdn.test/a.mp4", 720, 100),
                   stream("https://cdn.test/b.mp4", 720, 900), stream("https://cdn.test/none.mp4", std::nullopt, 5),
                   stream("", 1080, 1), stream("https://cdn.test/page.html", 1080, 1)};
  // The expected first candidate is taken from the selector itself, so this test does not repeat
  // the rules for choosing a stream.
  const auto* selected = intelligence::select_stream(media, "480p", records::FormatOption::Video, false);
  ASSERT_NE(selected, nullptr);
  const auto candidates = direct_stream_candidates(media, options("480p"));
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(candidates.front(), selected->url);
  std::vector<std::string> rest;
  for (const auto& url : candidates) {
    if (url != selected->url) {
      rest.push_back(url);
    }
  }
  std::vector<std::string> expected;
  // Order by height, then bitrate: 720 with 900, 720 with 100, 480, then the stream without a
  // height. The selected URL is left out here as it was above, since it has already been checked
  // at the front.
  for (const auto* url : {"https://cdn.test/b.mp4", "https://cdn.test/a.mp4", "https://cdn.test/low.mp4",
                          "https://cdn.test/none.mp4"}) {
    if (url != selected->url) {
      expected.emplace_back(url);
    }
  }
  EXPECT_EQ(rest, expected);
}

TEST(DirectStreamCandidates, YoukuKeepsTheAnalyserOrderAndExactKeepsTheHeight) {
  ResolvedMedia media;
  media.platform = records::Platform::Youku;
  // The heights are deliberately unsorted. If the 1080 stream is picked first, the analyser order
  // leaves 1 then 3, whereas sorting by height would give 3 then 1.
  media.streams = {stream("https://cdn.test/1.mp4", 480, 1), stream("https://cdn.test/2.mp4", 1080, 1),
                   stream("https://cdn.test/3.mp4", 720, 1)};
  const auto youku = direct_stream_candidates(media, options("best"));
  ASSERT_EQ(youku.size(), 3U);
  std::vector<std::string> after_first(youku.begin() + 1, youku.end());
  std::vector<std::string> analyser_order;
  for (const auto& s : media.streams) {
    if (s.url != youku.front()) {
      analyser_order.push_back(s.url);
    }
  }
  EXPECT_EQ(after_first, analyser_order);

  media.platform = records::Platform::Other;
  // With the exact policy the 480 and 1080 streams are dropped altogether instead of staying as
  // fallbacks.
  EXPECT_EQ(direct_stream_candidates(media, options("720p", records::QualityPolicy::Exact)),
            (std::vector<std::string>{"https://cdn.test/3.mp4"}));
}

TEST(AttemptHelpers, BestQualityAndVideoServers) {
  // Case is ignored, but the whole text has to match: a leading space or a longer word is not
  // accepted.
  EXPECT_TRUE(is_best_quality("BeSt"));
  EXPECT_FALSE(is_best_quality(" best"));
  EXPECT_FALSE(is_best_quality("bestvideo"));
  // One matching URL anywhere in the list is enough, and its host is compared without regard to
  // case. An empty list gives false.
  EXPECT_TRUE(urls_have_youtube_cdn({"https://a.test/x.mp4", "https://rr1---sn.GoogleVideo.com/videoplayback"}));
  EXPECT_FALSE(urls_have_youtube_cdn({"https://a.test/x.mp4"}));
  EXPECT_FALSE(urls_have_youtube_cdn({}));
}

TEST(CaptureOrder, BestScoreFirstAndStable) {
  const std::string page = "https://site.test/watch/1";
  // One URL appears twice to show that sorting does not remove duplicates.
  std::vector<std::string> urls = {"https://cdn.test/seg-1.ts", "https://cdn.test/master.m3u8",
                                   "https://cdn.test/video.mp4", "https://cdn.test/seg-1.ts"};
  auto sorted = urls;
  sort_urls_by_capture_score(sorted, page);
  ASSERT_EQ(sorted.size(), urls.size());
  for (std::size_t index = 1; index < sorted.size(); ++index) {
    // Neighbours are compared through the scoring function, so the test holds the order without
    // fixing any score.
    EXPECT_GE(browser::score_capture_url(sorted[index - 1], page), browser::score_capture_url(sorted[index], page));
  }
}

// Attempts against loopback servers and a fake yt-dlp that records the URLs it is given and always fails.
class DownloadAttempt : public ::testing::Test {
 protected:
  test::TempDir exe;
  test::TempDir downloads;
  test::ScopedEnv env;
  test::RecordingSink sink;
  std::shared_ptr<TaskList> tasks = std::make_shared<TaskList>();
  std::shared_ptr<SharedConfig> config = std::make_shared<SharedConfig>(app::AppConfig{});

  void SetUp() override {
    // Points the program folder at a temporary one, where the script is placed and where a
    // tasks.json would appear.
    platform::override_exe_dir_for_testing(exe.path());
    // The version and help calls are answered before the logging step, so they never count as
    // runs. The empty loop walks through the arguments and leaves the last one in url, which is
    // then appended to the log.
    test::write_script(exe / "3rd" / "yt-dlp", "yt-dlp",
                       "case \"$1\" in --version) echo 2025.01.01; exit 0;; --help) exit 0;; esac\n"
                       "for url; do :; done\necho \"$url\" >> \"$RUNS_LOG\"\n"
                       "echo 'ERROR: Unsupported URL: fake' >&2\nexit 1\n");
    env.set("RUNS_LOG", (exe / "runs.log").string());
    // The log has to exist even if the script is never started, because runs() reads it in that
    // case too.
    test::write_file(exe / "runs.log", "");
    config->lock()->proxy = "";
  }
  // The override is not tied to the fixture's lifetime, so it is cleared here to keep later tests
  // from using this folder.
  void TearDown() override { platform::override_exe_dir_for_testing({}); }

  // Puts the task into the shared list and returns a separate copy for the call. Assertions about
  // progress or status must therefore read the list.
  records::DownloadTask add(std::string url, std::vector<std::string> captured = {}) {
    records::DownloadTask task;
    task.id = "t1";
    task.url = std::move(url);
    task.status = records::TaskStatus::Downloading;
    task.quality = "best";
    task.output_path = downloads.path();
    task.captured_urls = std::move(captured);
    tasks->lock()->push_back(task);
    return task;
  }

  std::string runs() const { return test::read_file(exe / "runs.log"); }
};

TEST_F(DownloadAttempt, CancelledControlFailsBeforeAnythingChanges) {
  const auto task = add("https://site.test/video.mp4");
  auto control = TaskControl::create();
  control.cancelled.cancel();
  const auto status = run_download_attempt(task, config, tasks, sink, control);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().display(), "Download cancelled");
  // A cancelled attempt must stop before its first side effect: the entry is unchanged, no task
  // file is written and no event is sent.
  EXPECT_EQ(tasks->lock()->front().status, records::TaskStatus::Downloading);
  EXPECT_FALSE(std::filesystem::exists(exe / "tasks.json"));
  EXPECT_TRUE(sink.events().empty());
}

TEST_F(DownloadAttempt, FailedDirectTaskUrlEndsWithTheDownloaderError) {
  test::RangeFileServer files;
  // No file is registered under this name, so the request ends in a 404, which must show up in the
  // returned error.
  const auto task = add(files.url("gone.mp4"));
  const auto status = run_download_attempt(task, config, tasks, sink, TaskControl::create());
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().display().find("404"), std::string::npos) << status.error().display();
  // An empty log shows that yt-dlp was not tried after the direct download failed.
  EXPECT_EQ(runs(), "");
  const auto stored = tasks->lock()->front();
  // The attempt returns its error but leaves the status as it was. The resolver and the starting
  // progress of 0.1 also stay in the list after the failure.
  EXPECT_EQ(stored.status, records::TaskStatus::Downloading);
  EXPECT_EQ(stored.resolver, "direct-media");
  EXPECT_EQ(stored.progress, 0.1);
  // The payload is compared as text, so the order of the JSON fields matters as well as their
  // values.
  EXPECT_EQ(sink.payloads("download-progress").front(),
            R"({"task_id":"t1","progress":0.1,"speed":"connecting","eta":"","status":"downloading",)"
            R"("file_size":0,"downloaded_size":0})");
}

TEST_F(DownloadAttempt, CapturedMediaThatFailsEverywhereNeverReachesThePage) {
  test::RangeFileServer files;
  test::LoopbackServer page;
  page.routes().Get("/watch", [](const httplib::Request&, httplib::Response& response) {
    // The page answers normally but offers no media, so a fallback to it would be possible and
    // would show up in the log.
    response.set_content("<html><head><title>Watch</title></head><body>nothing</body></html>", "text/html");
  });
  page.start();
  const auto captured = files.url("expired.mp4");
  const auto task = add(page.url("/watch"), {captured});
  test::LogCapture log;
  const auto status = run_download_attempt(task, config, tasks, sink, TaskControl::create());
  ASSERT_FALSE(status);
  // The advice about the expired link replaces the script's own error text.
  EXPECT_EQ(status.error().display(),
            "Captured media download failed. The stream URL may have expired \u2014 open Browser Probe again, play "
            "the video, then download the new captured link. Or set browser cookies in Settings and retry Analyze.");
  // yt-dlp ran once on the captured file after the built-in failure, and never on the page.
  EXPECT_EQ(runs(), captured + "\n");
}

TEST_F(DownloadAttempt, ManifestTaskUrlFallsBackToYtdlpOnItself) {
  test::LoopbackServer server;
  server.routes().Get("/live/index.m3u8", [](const httplib::Request&, httplib::Response& response) {
    // The playlist is valid and names one segment, but no route is registered here for seg0.ts.
    response.set_content("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nseg0.ts\n#EXT-X-ENDLIST\n",
                         "application/vnd.apple.mpegurl");
  });
  server.start();
  const auto url = server.url("/live/index.m3u8");
  const auto task = add(url);
  const auto status = run_download_attempt(task, config, tasks, sink, TaskControl::create());
  ASSERT_FALSE(status);
  // The line that the script writes to stderr comes back as the error of the whole attempt.
  EXPECT_EQ(status.error(), app::AppError::yt_dlp("ERROR: Unsupported URL: fake"));
  // Once as the stream of the analysis, once as the task URL.
  EXPECT_EQ(runs(), url + "\n" + url + "\n");
}

}  // namespace
}  // namespace vd::engine::task_manager
