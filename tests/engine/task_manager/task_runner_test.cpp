/*
 * Runs whole downloads through TaskManager::start_task and checks what is left in the task list,
 * in tasks.json, in the sink and on disk. Direct media files come from a local file server; other
 * links go to a shell script that takes the place of yt-dlp and picks its behaviour from words in
 * the URL. Runners work on their own threads, so tests wait for an event or a state before they
 * assert. A runner needs a permit to download and has ended once its control is gone and its
 * permit is back. Teardown insists on that before the folders are deleted.
 */
#include "engine/task_manager/task_runner.h"

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "app/error.h"
#include "app/logging.h"
#include "engine/downloader/task_files.h"
#include "engine/probe/probe_session.h"
#include "engine/task_manager/exit_pause.h"
#include "engine/task_manager/task_actions.h"
#include "platform/folders.h"
#include "records/json/json.h"
#include "support/cancel_deadline.h"
#include "support/fake_tool.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/media_fixtures.h"
#include "support/range_file_server.h"
#include "support/recording_sink.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vd::engine::task_manager {
namespace {

using namespace std::chrono_literals;
using records::DownloadTask;
using records::TaskStatus;

TEST(RetryableError, FollowsTheDisplayText) {
  struct Case {
    app::AppError error;
    bool retryable;
  };
  // The decision rests on the text alone and ignores case. A cancelled or paused download is never
  // retried, even if its text also holds a 403, while the 403 by itself is retryable. The last
  // entry checks that a capital letter outside ASCII does not disturb the match on the words after
  // it.
  const std::array<Case, 12> cases = {{
      {app::AppError::http("connection refused"), true},
      {app::AppError::yt_dlp("ERROR: HTTP Error 403: Forbidden"), true},
      {app::AppError::other("Probe timed out after 50s (site too slow, blocked, or needs cookies)"), true},
      {app::AppError::yt_dlp("ERROR: fragment 3 not found"), true},
      {app::AppError::yt_dlp("yt-dlp exited"), true},
      {app::AppError::other("TLS handshake failed"), true},
      {app::AppError::yt_dlp("ERROR: Unsupported URL: x"), false},
      {app::AppError::other("Download cancelled"), false},
      {app::AppError::other("Download Cancelled after 403"), false},
      {app::AppError::other("Task paused during 403"), false},
      {app::AppError::other("No direct media streams found"), false},
      {app::AppError::other("ÉCHEC: ACCESS DENIED"), true},
  }};
  for (const auto& [error, retryable] : cases) {
    EXPECT_EQ(is_retryable_error(error), retryable) << error.display();
  }
}

TEST(RetryPreparation, CapturedUrlsKeptOrDropped) {
  test::TempDir dir;
  // This file has to exist, because the table sets it against "missing.txt": a configured cookies
  // file counts only if it is really there.
  test::write_file(dir / "cookies.txt", "# Netscape HTTP Cookie File\n");
  struct Case {
    std::string url;
    std::vector<std::string> captured;
    std::optional<std::filesystem::path> cookies_file;
    std::optional<std::string> browser;
    bool kept;
  };
  const std::string api_url = "https://api.site.test/playurl?id=1";
  // A YouTube page or a googlevideo stream gives its captured URLs up. For a Bilibili API link it
  // depends on cookies: a browser name or an existing cookies file drops it, while a blank name
  // and a file that is not there count as no cookies, so it is kept. A captured media file on that
  // site stays even with both set.
  const std::vector<Case> cases = {
      {"https://www.youtube.com/watch?v=x", {"https://cdn.test/a.mp4"}, std::nullopt, std::nullopt, false},
      {"https://vimeo.com/1", {"https://rr1---sn.googlevideo.com/videoplayback?x.mp4"}, std::nullopt, std::nullopt,
       false},
      {"https://vimeo.com/1", {"https://cdn.test/a.mp4"}, std::nullopt, std::nullopt, true},
      {"https://www.tiktok.com/@u/video/1", {api_url}, std::nullopt, std::nullopt, false},
      {"https://www.bilibili.com/video/BV1", {api_url}, std::nullopt, "edge", false},
      {"https://www.bilibili.com/video/BV1", {api_url}, std::nullopt, std::nullopt, true},
      {"https://www.bilibili.com/video/BV1", {api_url}, dir / "missing.txt", "  ", true},
      {"https://www.bilibili.com/video/BV1", {api_url}, dir / "cookies.txt", std::nullopt, false},
      {"https://www.bilibili.com/video/BV1", {"https://cdn.test/a.mp4"}, dir / "cookies.txt", "edge", true},
  };
  for (const auto& [url, captured, cookies_file, browser, kept] : cases) {
    SharedConfig config(app::AppConfig{});
    config.lock()->cookies_file = cookies_file;
    config.lock()->cookies_from_browser = browser;
    DownloadTask task;
    task.url = url;
    task.captured_urls = captured;
    EXPECT_EQ(keeps_captured_urls_on_retry(task, config), kept) << url << " " << captured.front();
  }
}

// A fake yt-dlp whose behaviour follows the URL it is given: "block" URLs hang on their first run until they are
// killed ("fragments" URLs too, once they have left two ".part-Frag" files of a single-format download),
// "forbidden-twice" URLs fail twice with a 403, "forbidden-always" URLs always do, "unsupported" URLs always fail,
// "huge-number" URLs answer -J with a 400-digit integer, "slow-probe" URLs answer -J with one format after
// $PROBE_SECONDS (both logged as "-J <url>"); "subtitled" URLs write a subtitle and a partial file of the stem
// before the rest of the run, and "format-pair" URLs, on their first run, leave a finished and a running format of
// a two-format download with its height label, as yt-dlp does on a video page, and hang until they are killed.
// Every other run copies $FAKE_CLIP to the file its output template names and reports that file ("selfref" URLs
// write a playlist there instead, "outside-marker" URLs report /etc/os-release), "crowded" URLs then see another
// download write a newer file beside it. Each download run appends its URL to $RUNS_LOG and its output template
// to $RUNS_LOG.out.
constexpr std::string_view kFakeYtdlp = R"sh(
case "$1" in --version) echo 2025.01.01; exit 0;; --help) exit 0;; esac
for url; do :; done
case "$url" in *huge-number*) case " $* " in *" -J "*)
  echo "-J $url" >> "$RUNS_LOG"
  printf '{"title":"Huge","view_count":%s}\n' "$(printf '9%.0s' $(seq 400))"; exit 0;; esac;; esac
case "$url" in *slow-probe*) case " $* " in *" -J "*)
  echo "-J $url" >> "$RUNS_LOG"
  sleep "$PROBE_SECONDS"
  echo '{"title":"Slow","formats":[{"format_id":"18","ext":"mp4","height":360,"vcodec":"avc1","acodec":"mp4a"}]}'
  exit 0;; esac;; esac
out=""; prev=""
for arg; do [ "$prev" = "-o" ] && out="$arg"; prev="$arg"; done
echo "$url" >> "$RUNS_LOG"
echo "$out" >> "$RUNS_LOG.out"
runs=$(grep -cF -- "$url" "$RUNS_LOG")
file=$(printf '%s' "$out" | sed -e 's/%(title)s/Fake clip/' -e 's/ \[%(height)sp\]//' -e 's/%(ext)s/mp4/' -e 's/%%/%/g')
stem=$(printf '%s' "$out" | sed -e 's/ \[%(height)sp\]//' -e 's/\.%(ext)s$//' -e 's/%%/%/g')
case "$url" in *subtitled*) echo 'WEBVTT' > "$stem.en.vtt"; echo 'x' > "$stem.mp4.part" ;; esac
case "$url" in
  *fragments*) if [ "$runs" -le 1 ]; then : > "$file.part-Frag1"; : > "$file.part-Frag2"; echo '[download]   1.0% of 1.00MiB'; sleep 30; exit 1; fi ;;
  *format-pair*) if [ "$runs" -le 1 ]; then cp "$FAKE_CLIP" "$stem [1080p].f137.mp4"; echo x > "$stem [1080p].f140.m4a.part"
    echo '[download]  40.0% of 1.00MiB at 1.00KiB/s ETA 10:00'; sleep 30; exit 1; fi ;;
  *block*) if [ "$runs" -le 1 ]; then echo '[download]   1.0% of 1.00MiB at 1.00KiB/s ETA 10:00'; sleep 30; exit 1; fi ;;
  *forbidden-twice*) if [ "$runs" -le 2 ]; then echo 'ERROR: unable to download video data: HTTP Error 403: Forbidden' >&2; exit 1; fi ;;
  *forbidden-always*) echo 'ERROR: unable to download video data: HTTP Error 403: Forbidden' >&2; exit 1 ;;
  *unsupported*) echo 'ERROR: Unsupported URL: nothing to see' >&2; exit 1 ;;
esac
case "$url" in
  *selfref*) printf '#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nselfref.m3u8\n' > "$file" ;;
  *) cp "$FAKE_CLIP" "$file" ;;
esac
echo '[download] 100% of 10.00KiB in 00:00:01'
case "$url" in *outside-marker*) echo "__MORLINT_FILE__/etc/os-release" ;; *) echo "__MORLINT_FILE__$file" ;; esac
case "$url" in *crowded*) cp "$FAKE_CLIP" "$(dirname "$file")/Someone else.mp4"; touch -d '+1 hour' "$(dirname "$file")/Someone else.mp4" ;; esac
exit 0
)sh";

// One short segment and an end mark make this a complete playlist. The fake yt-dlp never fetches
// the segment; it copies a ready clip instead.
constexpr std::string_view kMediaPlaylist =
    "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nseg0.ts\n#EXT-X-ENDLIST\n";

// The predicate is tried before the clock is read, so a condition that already holds passes
// whatever the limit. It runs again every 10 ms on the test's thread while runners change the same
// state, so it should read that state only through locks or atomics.
template <class Predicate>
bool wait_until(Predicate predicate, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Sets up a program folder with the fake yt-dlp, a download folder, a source clip and a playlist
// server. Each test creates its manager itself through make_manager, after any change to the
// environment that its runs should see.
class TaskRunner : public ::testing::Test {
 protected:
  test::TempDir exe;
  test::TempDir downloads;
  test::TempDir media;
  test::ScopedEnv env;
  test::LoopbackServer playlists;
  std::shared_ptr<SharedConfig> config = std::make_shared<SharedConfig>(app::AppConfig{});
  std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
  std::unique_ptr<TaskManager> manager;

  void SetUp() override {
    platform::override_exe_dir_for_testing(exe.path());
    test::write_script(exe / "3rd" / "yt-dlp", "yt-dlp", kFakeYtdlp);
    const auto clip = test::make_clip(media / "clip.mp4", {});
    env.set("RUNS_LOG", (exe / "runs.log").string()).set("FAKE_CLIP", clip.string());
    test::write_file(exe / "runs.log", "");
    test::write_file(exe / "runs.log.out", "");
    // Any path ending in .m3u8 gets the same playlist, so the rest of the path is free to carry
    // the words that steer the fake yt-dlp.
    playlists.routes().Get(R"(/.*\.m3u8)", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(std::string(kMediaPlaylist), "application/vnd.apple.mpegurl");
    });
    playlists.start();
    auto settings = config->lock();
    settings->download_dir = downloads.path();
    settings->proxy = "";
  }

  // A second call plays a restart: the new manager loads tasks.json while the old one still exists
  // and is then put in its place. The old manager's runners must have ended by then.
  void make_manager(std::uint64_t max_concurrent) {
    config->lock()->max_concurrent = max_concurrent;
    manager = std::make_unique<TaskManager>(config, max_concurrent);
  }

  // Every runner has ended before the folders go: no control is left and every permit is back.
  void TearDown() override {
    if (manager) {
      // Tests often return as soon as they see an event, when the runner may still be giving back
      // its permit, so this waits instead of checking once.
      EXPECT_TRUE(wait_until([&] {
        return manager->controls->lock()->empty() && manager->semaphore.waiting() == 0 &&
               manager->semaphore.available() == manager->semaphore.permits();
      }));
    }
    platform::override_exe_dir_for_testing({});
  }

  std::string add(const std::string& url) {
    records::DownloadOptions options;
    options.quality = "best";
    auto task = manager->add_task(url, options);
    EXPECT_TRUE(task) << task.error().display();
    return task->id;
  }

  // Returns a copy from the list in memory, so later changes by a runner do not show in it. An
  // unknown id throws, which fails the test.
  DownloadTask stored(const std::string& id) { return manager->get_task(id).value(); }

  static std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
      lines.push_back(line);
    }
    return lines;
  }

  std::vector<std::string> runs() { return lines_of(exe / "runs.log"); }

  // Compares whole lines, so a probe logged as "-J <url>" is not counted as a download run of that
  // URL.
  std::size_t runs_of(const std::string& url) { return std::ranges::count(runs(), url); }

  // The output template of each download run, in order.
  std::vector<std::string> output_templates() { return lines_of(exe / "runs.log.out"); }

  bool has_event(std::string_view name) { return !sink->payloads(name).empty(); }

  // Reads the file instead of the manager's list, which shows whether a change was really saved.
  DownloadTask saved(const std::string& id) {
    auto list = records::json::from_bytes<std::vector<DownloadTask>>(test::read_file(exe / "tasks.json"));
    EXPECT_TRUE(list);
    for (auto& task : *list) {
      if (task.id == id) {
        return task;
      }
    }
    // Recording the failure does not leave the function, so an empty task is returned and the
    // caller's own checks go on.
    ADD_FAILURE() << "no saved task " << id;
    return {};
  }
};

TEST_F(TaskRunner, FinishingClassifiesTagsAndCutsAThumbnail) {
  make_manager(1);
  config->lock()->auto_classify = true;
  test::RangeFileServer files;
  files.add_file("bread-tutorial.mp4", test::read_file(test::make_clip(media / "served.mp4", {.seconds = 1})));
  const auto id = add(files.url("bread-tutorial.mp4"));
  ASSERT_TRUE(manager->start_task(id, sink));
  // The category, the tags and the thumbnail are checked right after this event, so they have to
  // be stored before it is sent.
  ASSERT_TRUE(wait_until([&] { return has_event("task-completed"); }));

  const auto task = stored(id);
  EXPECT_EQ(task.category, records::Category::Tutorial);
  ASSERT_FALSE(task.tags.empty());
  EXPECT_EQ(task.tags.front(), "Tutorial");
  ASSERT_TRUE(task.local_thumbnail);
  EXPECT_GT(std::filesystem::file_size(*task.local_thumbnail), 0U);
}

TEST_F(TaskRunner, ADirectFileCompletesWithItsMediaInfo) {
  make_manager(2);
  test::RangeFileServer files;
  files.add_file("clip.mp4", test::read_file(test::make_clip(media / "served.mp4", {.seconds = 2})));
  const auto id = add(files.url("clip.mp4"));
  ASSERT_TRUE(manager->start_task(id, sink));
  ASSERT_TRUE(wait_until([&] { return has_event("task-completed"); }));

  EXPECT_EQ(sink->payloads("task-completed"), (std::vector<std::string>{R"({"task_id":")" + id + R"(","title":"clip.mp4"})"}));
  EXPECT_FALSE(has_event("task-failed"));
  const auto progress = sink->payloads("download-progress");
  ASSERT_FALSE(progress.empty());
  // The first event comes before any byte has arrived: a token 0.1 percent with "connecting" in
  // the place of the speed.
  EXPECT_NE(progress.front().find(R"("progress":0.1,"speed":"connecting","eta":"")"), std::string::npos)
      << progress.front();
  const auto task = stored(id);
  EXPECT_EQ(task.status, TaskStatus::Completed);
  EXPECT_EQ(task.progress, 100.0);
  EXPECT_TRUE(task.completed_at);
  EXPECT_EQ(task.media_width, 320U);
  EXPECT_EQ(task.media_height, 240U);
  EXPECT_EQ(task.duration, 2U);
  ASSERT_TRUE(task.output_file);
  // The file is named after the analysed title, which for a bare media URL is its last path segment.
  EXPECT_EQ(task.output_file->filename(), "clip.mp4");
  EXPECT_EQ(task.file_size, std::filesystem::file_size(*task.output_file));
  EXPECT_EQ(task.downloaded_size, task.file_size);
  EXPECT_EQ(task.resolver, "direct-media");
  EXPECT_EQ(saved(id).status, TaskStatus::Completed);
  EXPECT_EQ(saved(id).media_width, 320U);
  // The fake logs each call except --version and --help, so an empty log shows that a direct file
  // is fetched without yt-dlp.
  EXPECT_TRUE(runs().empty());
}

TEST_F(TaskRunner, SameNamedDownloadsEachKeepTheirOwnFile) {
  make_manager(2);
  test::RangeFileServer files;
  // The clips differ in length and so in content, which lets the test tell whether one download
  // overwrote another.
  const auto one = test::read_file(test::make_clip(media / "one.mp4", {.seconds = 1}));
  const auto two = test::read_file(test::make_clip(media / "two.mp4", {.seconds = 2}));
  files.add_file("one/video.mp4", one);
  files.add_file("two/video.mp4", two);
  const auto first = add(files.url("one/video.mp4"));
  ASSERT_TRUE(manager->start_task(first, sink));
  // The first file must be finished and on disk before the others start, so that it surely keeps
  // the plain name.
  ASSERT_TRUE(wait_until([&] { return stored(first).status == TaskStatus::Completed; }));
  // Two more of the same name at once: the taken name and each other's claim give them free names.
  const auto second = add(files.url("two/video.mp4"));
  const auto third = add(files.url("one/video.mp4"));
  ASSERT_TRUE(manager->start_task(second, sink));
  ASSERT_TRUE(manager->start_task(third, sink));
  ASSERT_TRUE(wait_until([&] { return sink->payloads("task-completed").size() == 3; }));

  std::set<std::string> names;
  // Which of the two later tasks gets "(1)" depends on timing, so the names are gathered in a set
  // while each file's content is checked against its own source.
  for (const auto& [id, content] : {std::pair{first, one}, {second, two}, {third, one}}) {
    const auto task = stored(id);
    EXPECT_EQ(task.status, TaskStatus::Completed);
    ASSERT_TRUE(task.output_file);
    EXPECT_EQ(test::read_file(*task.output_file), content) << task.output_file->string();
    names.insert(task.output_file->filename().string());
    // The stem recorded in the task has to be the one finally used, number included, since a later
    // resume looks for files by it.
    EXPECT_EQ(task.file_stem, task.output_file->stem().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"video.mp4", "video (1).mp4", "video (2).mp4"}));
  EXPECT_EQ(stored(first).output_file->filename(), "video.mp4");
}

TEST_F(TaskRunner, AYtdlpDownloadRecordsTheFileItReported) {
  make_manager(1);
  const auto id = add(playlists.url("/crowded/show.m3u8"));
  ASSERT_TRUE(manager->start_task(id, sink));
  ASSERT_TRUE(wait_until([&] { return has_event("task-completed") || has_event("task-failed"); }));

  // The streamed text is evaluated only if the assertion fails. The wait above has then seen a
  // task-failed event, so front() has something to return.
  ASSERT_TRUE(has_event("task-completed")) << sink->payloads("task-failed").front();
  const auto task = stored(id);
  ASSERT_TRUE(task.output_file);
  // The neighbour's file is dated an hour ahead, so choosing the newest file in the folder would
  // pick the wrong one. The path yt-dlp reported decides.
  EXPECT_EQ(task.output_file->filename(), "show.mp4");
  EXPECT_TRUE(std::filesystem::exists(task.output_path / "Someone else.mp4"));
}

TEST_F(TaskRunner, AReportedFileOutsideTheTasksFolderIsNotTaken) {
  make_manager(1);
  const auto id = add(playlists.url("/outside-marker/show.m3u8"));
  ASSERT_TRUE(manager->start_task(id, sink));
  ASSERT_TRUE(wait_until([&] { return has_event("task-completed") || has_event("task-failed"); }));

  ASSERT_TRUE(has_event("task-completed")) << sink->payloads("task-failed").front();
  const auto task = stored(id);
  // The reported path exists but lies outside the task's folder. The runner falls back on the file
  // that carries the task's stem in that folder.
  EXPECT_EQ(task.output_file, task.output_path / "show.mp4");
}

TEST_F(TaskRunner, APlaylistSavedAsMediaFailsTheTask) {
  make_manager(1);
  const auto id = add(playlists.url("/selfref/master.m3u8"));
  ASSERT_TRUE(manager->start_task(id, sink));
  ASSERT_TRUE(wait_until([&] { return has_event("task-completed") || has_event("task-failed"); }));

  // The fake exits with success and reports its file, so only a look at the content can reveal
  // that a playlist was saved where media was expected.
  EXPECT_FALSE(has_event("task-completed"));
  const auto task = stored(id);
  EXPECT_EQ(task.status, TaskStatus::Failed);
  EXPECT_EQ(task.error_message,
            app::user_message(app::AppError::other("The server sent an HLS playlist instead of media"),
                              app::ErrorSource::SiteOrTool));
}

TEST_F(TaskRunner, RetryableFailureIsRetriedUntilItSucceeds) {
  make_manager(2);
  config->lock()->max_retries = 3;
  // The capture has to be in place before the task starts, or the warning of the first attempt
  // could be missed.
  test::LogCapture log;
  const auto url = playlists.url("/forbidden-twice/index.m3u8");
  const auto id = add(url);
  ASSERT_TRUE(manager->start_task(id, sink));
  ASSERT_TRUE(wait_until([&] { return has_event("task-completed") || has_event("task-failed"); }));

  ASSERT_TRUE(has_event("task-completed")) << sink->payloads("task-failed").front();
  // The first attempt tries the stream and then the task URL, both refused; the second succeeds at once.
  EXPECT_EQ(runs_of(url), 3U);
  const auto task = stored(id);
  EXPECT_EQ(task.status, TaskStatus::Completed);
  // Counts the repeated attempts, not the runs of yt-dlp: three runs make two attempts, and so one
  // retry.
  EXPECT_EQ(task.retry_count, 1U);
  // The error of the failed attempt must not stay on a task that completed in the end.
  EXPECT_FALSE(task.error_message);
  ASSERT_TRUE(task.output_file);
  EXPECT_EQ(task.output_file->filename(), "index.mp4");  // named with the task's stem
  EXPECT_EQ(task.media_width, 320U);
  const auto warning = "[WARN][video_downloader_lib::engine::task_manager] Download attempt 1/3 failed for " + id +
                       ": ERROR: unable to download video data: HTTP Error 403: Forbidden";
  const auto lines = log.lines();
  EXPECT_NE(std::ranges::find(lines, warning), lines.end());
}

// The subtitle and the partial file the first attempt wrote are the task's own: the retry continues under the same
// stem instead of starting over as "index (1)".
TEST_F(TaskRunner, ARetryAfterA403KeepsTheStemItsSubtitleWasWrittenWith) {
  make_manager(1);
  config->lock()->max_retries = 3;
  // The fake tests for "subtitled" and for "forbidden-twice" in separate steps, so this URL gets
  // both: the extra files are written on each run, and the first two runs then fail.
  const auto url = playlists.url("/subtitled-forbidden-twice/index.m3u8");
  const auto id = add(url);
  ASSERT_TRUE(manager->start_task(id, sink));
  ASSERT_TRUE(wait_until([&] { return has_event("task-completed") || has_event("task-failed"); }));

  ASSERT_TRUE(has_event("task-completed")) << sink->payloads("task-failed").front();
  const auto task = stored(id);
  EXPECT_EQ(task.retry_count, 1U);
  EXPECT_EQ(task.file_stem, "index");
  EXPECT_EQ(task.output_file, task.output_path / "index.mp4");
  EXPECT_EQ(task.subtitle_paths, std::vector<std::filesystem::path>{task.output_path / "index.en.vtt"});
  const auto templates = output_templates();
  ASSERT_EQ(templates.size(), 3U);
  // Two runs of the first attempt and one of the second, each with the same template. Had the
  // runner taken its own leftovers for another download's files, the last would read "index (1)".
  for (const auto& output : templates) {
    EXPECT_EQ(output, (task.output_path / "index.%(ext)s").string());
  }
  // The fake writes this partial file on each run and never deletes it, so its absence shows that
  // the runner clears leftovers of its stem after success.
  EXPECT_FALSE(std::filesystem::exists(task.output_path / "index.mp4.part"));
}

// A paused two-format download left its finished format and the running one's partial file, both with the height
// label; after a restart the resumed download still writes under its own stem.
TEST_F(TaskRunner, AResumeAfterARestartKeepsTheStemOfItsFormatFiles) {
  make_manager(1);
  const auto url = playlists.url("/format-pair/show.m3u8");
  const auto id = add(url);
  ASSERT_TRUE(manager->start_task(id, sink));
  // The fake prints 40 percent after it has written both format files, so once that progress is
  // stored the files are known to be there.
  ASSERT_TRUE(wait_until([&] { return runs_of(url) == 1 && stored(id).progress >= 40; }));
  const auto folder = stored(id).output_path;
  ASSERT_TRUE(std::filesystem::exists(folder / "show [1080p].f137.mp4"));
  ASSERT_TRUE(pause_task(*manager, id));
  // The old runner has to be gone before the manager is replaced, so that it neither uses the old
  // manager nor writes beside the new one.
  ASSERT_TRUE(wait_until([&] { return manager->controls->lock()->empty(); }, test::kCancelDeadline));

  // The new manager knows just what tasks.json holds, so the pause must have saved the status, the
  // stem and the folder.
  make_manager(1);
  ASSERT_TRUE(resume_task(*manager, id, sink));
  ASSERT_TRUE(wait_until([&] { return has_event("task-completed") || has_event("task-failed"); }));

  ASSERT_TRUE(has_event("task-completed")) << sink->payloads("task-failed").front();
  const auto task = stored(id);
  EXPECT_EQ(task.file_stem, "show");
  EXPECT_EQ(task.output_file, folder / "show.mp4");
  EXPECT_EQ(output_templates().back(), (folder / "show.%(ext)s").string());
  // The first run left this file behind and the second never touched it. It goes because it
  // belongs to the task's stem, height label and format number included.
  EXPECT_FALSE(std::filesystem::exists(folder / "show [1080p].f140.m4a.part"));
}

// An imported task never ran here: the record of folders it came with is dropped, so in its folder, where another
// download left files of the same stem, a free stem is chosen and those files stay.
TEST_F(TaskRunner, AnImportedTaskChoosesAFreeStemBesideAnothersFiles) {
  make_manager(1);
  const auto folder = downloads / "Other";
  std::filesystem::create_directories(folder);
  test::write_file(folder / "show.en.vtt", "WEBVTT");
  test::write_file(folder / "show.mp4.part", "someone else's");
  auto incoming = DownloadTask::create(playlists.url("/imported/show.m3u8"), records::Platform::Other, "best",
                                       records::FormatOption::Video);
  incoming.status = TaskStatus::Paused;
  incoming.output_path = folder;
  incoming.file_stem = "show";
  // This claims that the task has already downloaded into the folder. If the import kept it, the
  // files there would pass for the task's own, and the download would reuse "show" and write over
  // them.
  incoming.download_folders = {folder};
  EXPECT_EQ(manager->append_new_tasks(imported_tasks({incoming})), 1U);
  EXPECT_TRUE(stored(incoming.id).download_folders.empty());
  ASSERT_TRUE(resume_task(*manager, incoming.id, sink));
  ASSERT_TRUE(wait_until([&] { return has_event("task-completed") || has_event("task-failed"); }));

  ASSERT_TRUE(has_event("task-completed")) << sink->payloads("task-failed").front();
  const auto task = stored(incoming.id);
  EXPECT_EQ(task.file_stem, "show (1)");
  EXPECT_EQ(task.output_file, folder / "show (1).mp4");
  // Clearing up after success must stop at the task's own stem: "show" also begins "show (1)", yet
  // its partial file stays.
  EXPECT_EQ(test::read_file(folder / "show.mp4.part"), "someone else's");
}

TEST_F(TaskRunner, NonRetryableFailureEndsAfterOneAttempt) {
  make_manager(2);
  config->lock()->max_retries = 3;
  test::LogCapture log;
  const auto url = playlists.url("/unsupported/index.m3u8");
  const auto id = add(url);
  ASSERT_TRUE(manager->start_task(id, sink));
  ASSERT_TRUE(wait_until([&] { return has_event("task-failed"); }));

  // One attempt makes two runs, first with the stream and then with the task URL. A second attempt
  // would bring the count to 4.
  EXPECT_EQ(runs_of(url), 2U);
  const auto message =
      app::user_message(app::AppError::yt_dlp("ERROR: Unsupported URL: nothing to see"), app::ErrorSource::SiteOrTool);
  const auto task = stored(id);
  EXPECT_EQ(task.status, TaskStatus::Failed);
  EXPECT_EQ(task.error_message, message);
  EXPECT_EQ(task.retry_count, 0U);
  EXPECT_EQ(saved(id).status, TaskStatus::Failed);
  const nlohmann::json payload = nlohmann::json::parse(sink->payloads("task-failed").front());
  // Comparing parsed JSON leaves the key order and the escaping of the message out of the check.
  EXPECT_EQ(payload, (nlohmann::json{{"error", message}, {"task_id", id}}));
  EXPECT_FALSE(has_event("task-completed"));
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("Download attempt"), std::string::npos) << line;
  }
}

// A retryable failure gets max(max_retries, 1) attempts and no more; each attempt tries the stream, then the task URL.
TEST_F(TaskRunner, AFailureThatIsAlwaysRetryableEndsAfterTheLastAllowedAttempt) {
  make_manager(1);
  test::LogCapture log;
  struct Case {
    std::uint32_t max_retries;
    std::size_t attempts;
  };
  static constexpr std::array<Case, 3> kCases{{{0, 1}, {1, 1}, {2, 2}}};
  const auto message =
      app::user_message(app::AppError::yt_dlp("ERROR: unable to download video data: HTTP Error 403: Forbidden"),
                        app::ErrorSource::SiteOrTool);
  for (std::size_t i = 0; i < kCases.size(); ++i) {
    const auto [max_retries, attempts] = kCases[i];
    config->lock()->max_retries = max_retries;
    // The limit is part of the path, which gives each case its own URL; runs_of then counts the
    // runs of that case alone.
    const auto url = playlists.url("/forbidden-always/" + std::to_string(max_retries) + ".m3u8");
    const auto id = add(url);
    ASSERT_TRUE(manager->start_task(id, sink));
    // The sink is shared by the three cases and keeps earlier events, so the case at index i waits
    // for i + 1 failures in total.
    ASSERT_TRUE(wait_until([&] { return sink->payloads("task-failed").size() == i + 1; })) << max_retries;

    EXPECT_EQ(runs_of(url), 2 * attempts) << max_retries;
    const auto task = stored(id);
    EXPECT_EQ(task.status, TaskStatus::Failed) << max_retries;
    EXPECT_EQ(task.error_message, message) << max_retries;
    EXPECT_EQ(task.retry_count, attempts - 1) << max_retries;
    const auto lines = log.lines();
    // The log also runs through all cases, so lines are matched by task id. With a limit of 2
    // there are four runs, one retry and one warning, because the last attempt fails the task
    // instead of announcing another.
    const auto warnings = std::ranges::count_if(lines, [&](const std::string& line) {
      return line.find("Download attempt") != std::string::npos && line.find(id) != std::string::npos;
    });
    EXPECT_EQ(static_cast<std::size_t>(warnings), attempts - 1) << max_retries;
  }
  EXPECT_FALSE(has_event("task-completed"));
}

// yt-dlp prints Python integers in full; one beyond the range of a double fails the probe, not the process.
TEST_F(TaskRunner, AHugeNumberInTheProbeAnswerEndsTheTaskNotTheProcess) {
  make_manager(1);
  const auto url = playlists.url("/huge-number/watch");
  const auto id = add(url);
  ASSERT_TRUE(manager->start_task(id, sink));
  ASSERT_TRUE(wait_until([&] { return has_event("task-completed") || has_event("task-failed"); }));

  // The URL is no playlist, so it is analysed with -J first. Exactly one such line shows that the
  // probe ran and was not repeated.
  EXPECT_EQ(std::ranges::count(runs(), "-J " + url), 1);
  // Either outcome is accepted, completed or failed. What matters is that the task reaches an end
  // and the process lives on to check it.
  EXPECT_TRUE(records::is_finished(stored(id).status));
}

// Records every event but refuses the progress events with an exception.
class RefusingSink : public test::RecordingSink {
 public:
  void emit(std::string_view event, std::string payload) override {
    if (event == "download-progress") {
      throw std::runtime_error("the page went away");
    }
    RecordingSink::emit(event, std::move(payload));
  }
};

TEST_F(TaskRunner, AnExceptionInTheRunnerFailsItsTaskWithTheErrorsText) {
  make_manager(1);
  const test::LogCapture log;
  auto refusing = std::make_shared<RefusingSink>();
  test::RangeFileServer files;
  files.add_file("clip.mp4", test::read_file(test::make_clip(media / "served.mp4", {.seconds = 1})));
  const auto id = add(files.url("clip.mp4"));
  // The reporter swallows what a listener throws, so the exception that ends this task has to come
  // from a progress event sent outside it, on the runner's own path.
  ASSERT_TRUE(manager->start_task(id, refusing));
  ASSERT_TRUE(wait_until([&] { return !refusing->payloads("task-failed").empty(); }));

  const auto message = app::user_message(app::AppError::other("the page went away"), app::ErrorSource::SiteOrTool);
  EXPECT_EQ(stored(id).status, TaskStatus::Failed);
  EXPECT_EQ(stored(id).error_message, message);
  EXPECT_EQ(saved(id).status, TaskStatus::Failed);
  const auto lines = log.lines_of(log::targets::kTaskManager);
  // An unexpected exception is logged as an error with its text, unlike a failed attempt, which is
  // logged as a warning.
  EXPECT_NE(std::ranges::find(lines, "[ERROR] Download of task " + id + " failed unexpectedly: the page went away"),
            lines.end());
}

TEST_F(TaskRunner, SecondTaskWaitsForThePermitOfTheFirst) {
  make_manager(1);
  const auto blocking = playlists.url("/block/first.m3u8");
  const auto waiting = playlists.url("/second/index.m3u8");
  const auto first = add(blocking);
  const auto second = add(waiting);
  ASSERT_TRUE(manager->start_task(first, sink));
  // Once the fake has logged its run, the first task surely holds the only permit. Starting the
  // second any earlier could let it get there first.
  ASSERT_TRUE(wait_until([&] { return runs_of(blocking) == 1; }));
  ASSERT_TRUE(manager->start_task(second, sink));
  ASSERT_TRUE(wait_until([&] { return manager->semaphore.waiting() == 1; }));
  // The status changes when the task is started, not when it gets its permit, so a queued task
  // already shows as downloading.
  EXPECT_EQ(stored(second).status, TaskStatus::Downloading);
  EXPECT_EQ(runs_of(waiting), 0U);

  // Ending the blocked run hands the permit to the waiting task, which then completes by itself.
  // The cancelled task sends neither a completed nor a failed event.
  ASSERT_TRUE(manager->cancel_task(first));
  ASSERT_TRUE(wait_until([&] { return has_event("task-completed"); }));
  EXPECT_EQ(sink->payloads("task-completed").size(), 1U);
  EXPECT_NE(sink->payloads("task-completed").front().find(second), std::string::npos);
  EXPECT_EQ(stored(first).status, TaskStatus::Cancelled);
  EXPECT_EQ(stored(second).status, TaskStatus::Completed);
  EXPECT_FALSE(has_event("task-failed"));
}

TEST_F(TaskRunner, CancelWhileWaitingForAPermitNeverStarts) {
  make_manager(1);
  const auto blocking = playlists.url("/block/first.m3u8");
  const auto queued = playlists.url("/queued/index.m3u8");
  const auto first = add(blocking);
  const auto second = add(queued);
  ASSERT_TRUE(manager->start_task(first, sink));
  ASSERT_TRUE(wait_until([&] { return runs_of(blocking) == 1; }));
  ASSERT_TRUE(manager->start_task(second, sink));
  ASSERT_TRUE(wait_until([&] { return manager->semaphore.waiting() == 1; }));

  ASSERT_TRUE(manager->cancel_task(second));
  ASSERT_TRUE(wait_until([&] { return manager->semaphore.waiting() == 0; }, test::kCancelDeadline));
  // The cancelled task never held a permit, so it must not give one back. A count of 1 here would
  // let another download run beside the first.
  EXPECT_EQ(manager->semaphore.available(), 0U);
  ASSERT_TRUE(manager->cancel_task(first));
  // Now the permit really is returned, by the runner that held it.
  ASSERT_TRUE(wait_until([&] { return manager->semaphore.available() == 1; }, test::kCancelDeadline));

  EXPECT_EQ(runs_of(queued), 0U);
  EXPECT_EQ(stored(second).status, TaskStatus::Cancelled);
  EXPECT_EQ(stored(first).status, TaskStatus::Cancelled);
  EXPECT_TRUE(sink->payloads("task-completed").empty());
  EXPECT_TRUE(sink->payloads("task-failed").empty());
}

TEST_F(TaskRunner, PauseThenResumeRunsOneDownloadAtATime) {
  make_manager(1);
  const auto url = playlists.url("/block/resumed.m3u8");
  const auto id = add(url);
  ASSERT_TRUE(manager->start_task(id, sink));
  ASSERT_TRUE(wait_until([&] { return runs_of(url) == 1; }));

  // What the pause command does: the status first, then the processes; the control stays.
  find_task(*manager->tasks->lock(), id)->status = TaskStatus::Paused;
  manager->stop_task_process(id);
  // The first run may still be winding down and its control is still in the map, yet the start is
  // accepted because that run was stopped. With a single permit the new run has to wait until the
  // old one has let go.
  ASSERT_TRUE(manager->start_task(id, sink));
  ASSERT_TRUE(wait_until([&] { return has_event("task-completed"); }));

  // Exactly one completion: the stopped run must not report an end for a task that has meanwhile
  // been started again.
  EXPECT_EQ(sink->payloads("task-completed").size(), 1U);
  EXPECT_FALSE(has_event("task-failed"));
  EXPECT_EQ(stored(id).status, TaskStatus::Completed);
  EXPECT_EQ(saved(id).status, TaskStatus::Completed);
}

// A single-format yt-dlp download leaves its fragments as "{stem}.mp4.part-Frag{n}"; paused there and resumed, it
// goes on under its own stem, not as "show (1)".
TEST_F(TaskRunner, APausedDownloadWithFragmentsResumesUnderItsOwnStem) {
  make_manager(1);
  const auto url = playlists.url("/fragments/show.m3u8");
  const auto id = add(url);
  ASSERT_TRUE(manager->start_task(id, sink));
  // The fake creates Frag1 before Frag2, so both are there once the second is seen.
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(stored(id).output_path / "show.mp4.part-Frag2"); }));
  ASSERT_TRUE(pause_task(*manager, id));
  ASSERT_TRUE(wait_until([&] { return manager->controls->lock()->empty() && manager->semaphore.available() == 1; },
                         test::kCancelDeadline));
  ASSERT_EQ(stored(id).status, TaskStatus::Paused);

  ASSERT_TRUE(resume_task(*manager, id, sink));
  ASSERT_TRUE(wait_until([&] { return has_event("task-completed") || has_event("task-failed"); }));
  const auto task = stored(id);
  EXPECT_EQ(task.status, TaskStatus::Completed);
  EXPECT_EQ(task.file_stem, "show");
  ASSERT_TRUE(task.output_file);
  EXPECT_EQ(task.output_file->filename(), "show.mp4");
  const auto templates = test::read_file(exe / "runs.log.out");
  const auto first = (task.output_path / "show.%(ext)s").string() + "\n";
  // Two identical lines mean two runs, before and after the pause, that were told to write to the
  // same name. Only then can yt-dlp pick up its fragments.
  EXPECT_EQ(templates, first + first);
}

TEST_F(TaskRunner, PauseDuringADownloadLeavesThePausedTaskAlone) {
  make_manager(1);
  const auto url = playlists.url("/block/paused.m3u8");
  const auto id = add(url);
  ASSERT_TRUE(manager->start_task(id, sink));
  ASSERT_TRUE(wait_until([&] { return runs_of(url) == 1; }));

  // The status comes before the stop, so that the run finds a paused task when its process dies
  // and does not record the death as a failure.
  find_task(*manager->tasks->lock(), id)->status = TaskStatus::Paused;
  manager->stop_task_process(id);
  ASSERT_TRUE(wait_until([&] { return manager->controls->lock()->empty(); }, test::kCancelDeadline));
  ASSERT_TRUE(wait_until([&] { return manager->semaphore.available() == 1; }, test::kCancelDeadline));

  EXPECT_EQ(stored(id).status, TaskStatus::Paused);
  EXPECT_FALSE(stored(id).error_message);
  // The test changed the status only in memory and never saves, so finding it in the file shows
  // that the manager saved the list after the stop.
  EXPECT_EQ(saved(id).status, TaskStatus::Paused);
  EXPECT_TRUE(sink->payloads("task-completed").empty());
  EXPECT_TRUE(sink->payloads("task-failed").empty());
}

// The attempt lists its folder before it marks the task downloading; a pause or a cancel landing right then is
// not undone: the paused task stays paused, the cancelled one cancelled, and neither is left downloading.
TEST_F(TaskRunner, AStopBetweenProbingAndDownloadingIsNotUndone) {
  make_manager(1);
  test::RangeFileServer files;
  files.add_file("clip.mp4", test::read_file(test::make_clip(media / "served.mp4", {.seconds = 1})));
  struct Case {
    std::string_view stop;
    TaskStatus after;
  };
  for (const auto& [stop, after] : {Case{"pause", TaskStatus::Paused}, Case{"cancel", TaskStatus::Cancelled}}) {
    const auto id = add(files.url("clip.mp4"));
    std::atomic<bool> stopping = false;
    std::atomic<bool> stopped = false;
    // The hook is called on the runner's own thread each time a folder is listed, and stays
    // installed for one round of the loop.
    const downloader::FolderListedHookForTesting hook([&](const std::filesystem::path&) {
      // A round may list the folder more than once, also while the task is being wound up; only
      // the first call issues the stop.
      if (stopping.exchange(true)) {
        return;
      }
      // The stop runs inside the runner it is meant to end, so neither pause_task nor cancel_task
      // may wait for that runner to finish; doing so would hang here.
      EXPECT_TRUE(stop == "pause" ? pause_task(*manager, id) : manager->cancel_task(id)) << stop;
      // Set after the call has returned, so the wait below cannot pass before the stop has taken
      // effect.
      stopped = true;
    });
    ASSERT_TRUE(manager->start_task(id, sink));
    // The hook runs on the runner's thread, which holds the only permit until it ends.
    ASSERT_TRUE(wait_until([&] {
      return stopped && manager->controls->lock()->empty() && manager->semaphore.available() == 1;
    }, test::kCancelDeadline)) << stop;

    EXPECT_EQ(stored(id).status, after) << stop;
    EXPECT_EQ(saved(id).status, after) << stop;
  }
  EXPECT_TRUE(sink->payloads("task-completed").empty());
  EXPECT_TRUE(sink->payloads("task-failed").empty());
}

TEST_F(TaskRunner, StartRefusesUnknownAndRunningTasks) {
  make_manager(1);
  EXPECT_EQ(manager->start_task("nope", sink).error(), app::AppError::task_not_found("nope"));
  const auto url = playlists.url("/block/running.m3u8");
  const auto id = add(url);
  ASSERT_TRUE(manager->start_task(id, sink));
  const auto generation = manager->controls->lock()->at(id).generation;
  EXPECT_EQ(manager->start_task(id, sink).error(), app::AppError::other("Task is already downloading"));
  // A refused start must leave the running task's control alone. A replaced one would cut later
  // stops off from the process that is really running.
  EXPECT_EQ(manager->controls->lock()->at(id).generation, generation);
  ASSERT_TRUE(wait_until([&] { return runs_of(url) == 1; }));
  // Left alone, the fake would sleep for 30 seconds, which is as long as the teardown is willing
  // to wait for the runner.
  ASSERT_TRUE(manager->cancel_task(id));
}

// What the page's Analyze of another link does (cancel_probe, then probe_url with cancelPrevious) never reaches
// a download's own analysis: its probe is owned by the session but not active, and the task completes.
TEST_F(TaskRunner, ADownloadBeingAnalysedSurvivesTheProbeCancelOfAnotherAnalysis) {
  // Keeps the analysis going for two seconds, long enough for both cancels to land while it runs.
  env.set("PROBE_SECONDS", "2");
  make_manager(1);
  const auto url = playlists.url("/slow-probe/watch");
  const auto id = add(url);
  ASSERT_TRUE(manager->start_task(id, sink));
  ASSERT_TRUE(wait_until([&] { return runs_of("-J " + url) == 1; }));
  auto& session = probe::ProbeSession::instance();
  // The fake prints its arguments before the runner has registered its process.
  EXPECT_TRUE(wait_until([&] { return session.owned_pids_for_testing().size() == 1; }))
      << "the probe stays among the owned processes";
  EXPECT_TRUE(session.active_pids_for_testing().empty()) << "but out of the page's cancel";
  // Called twice because the page does so too: once for its own cancel and once as part of the new
  // analysis. Neither call may reach the download's probe.
  session.cancel_previous_probe();
  session.cancel_previous_probe();
  ASSERT_TRUE(wait_until([&] { return has_event("task-completed") || has_event("task-failed"); }));

  EXPECT_FALSE(has_event("task-failed")) << sink->payloads("task-failed").front();
  EXPECT_EQ(stored(id).status, TaskStatus::Completed);
  EXPECT_EQ(runs_of(url), 1U) << "the download ran once, after the analysis";
}

// The task's own pause and the exit still end its probe at once.
TEST_F(TaskRunner, APauseOrTheExitEndsTheProbeOfADownload) {
  // Left alone, each probe would sleep for a full minute, so an early end must come from the stop.
  env.set("PROBE_SECONDS", "60");
  make_manager(1);
  for (const bool at_exit : {false, true}) {
    // Each round has a URL of its own, so the wait below cannot be satisfied by the probe logged
    // in the round before.
    const auto url = playlists.url(at_exit ? "/slow-probe/exit" : "/slow-probe/pause");
    const auto id = add(url);
    ASSERT_TRUE(manager->start_task(id, sink));
    ASSERT_TRUE(wait_until([&] { return runs_of("-J " + url) == 1; }));
    const auto started = std::chrono::steady_clock::now();
    if (at_exit) {
      // The shutdown's order: the tasks are paused and their processes stopped, then every owned process killed.
      pause_all_for_exit(*manager);
      probe::ProbeSession::instance().kill_all_owned_processes();
    } else {
      find_task(*manager->tasks->lock(), id)->status = TaskStatus::Paused;
      manager->stop_task_process(id);
    }
    ASSERT_TRUE(wait_until([&] { return manager->controls->lock()->empty(); }, test::kCancelDeadline)) << at_exit;
    ASSERT_TRUE(wait_until([&] { return manager->semaphore.available() == 1; }, test::kCancelDeadline)) << at_exit;
    // The two waits above each have the whole limit to themselves; this holds them to one limit
    // together.
    EXPECT_LT(std::chrono::steady_clock::now() - started, test::kCancelDeadline) << at_exit;
    EXPECT_EQ(stored(id).status, TaskStatus::Paused) << at_exit;
    // The session is shared by the whole process. A pid left here would show up in later tests
    // that count the owned processes.
    EXPECT_TRUE(probe::ProbeSession::instance().owned_pids_for_testing().empty()) << at_exit;
  }
  EXPECT_TRUE(sink->payloads("task-failed").empty());
}

}  // namespace
}  // namespace vd::engine::task_manager
