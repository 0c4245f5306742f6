#include "engine/task_manager/ytdlp_run.h"

#include <array>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/logging.h"
#include "engine/probe/probe_session.h"
#include "engine/task_manager/progress.h"
#include "engine/tools/provision.h"
#include "platform/folders.h"
#include "support/cancel_deadline.h"
#include "support/fake_tool.h"
#include "support/fake_ytdlp.h"
#include "support/loopback_server.h"
#include "support/log_capture.h"
#include "support/media_fixtures.h"
#include "support/peak_memory.h"
#include "support/process_alive.h"
#include "support/recording_sink.h"
#include "support/scoped_env.h"
#include "support/silent_server.h"
#include "support/temp_dir.h"

namespace vd::engine::task_manager {
namespace {

using namespace std::chrono_literals;
using records::TaskStatus;

TEST(FailureMessage, PicksTheLineThatExplains) {
  struct Case {
    std::string_view output;
    std::string_view message;
  };
  constexpr std::array<Case, 9> cases = {{
      {"[info] fine\nERROR: Unsupported URL: x\n[download]  10.0% of 1.00MiB\n", "ERROR: Unsupported URL: x"},
      {"[info] a\n[generic] b\n", "[generic] b"},
      {"[download] ERROR in name\n[info] x\n", "[info] x"},
      {"[info] a\n  plain failure  \n[download] 5%\n", "  plain failure  "},
      {"", "Download failed. Please try again."},
      {" \n\t\n", "Download failed. Please try again."},
      {"[info] a\n   \n", "   "},
      {"ERROR: real\n__MORLINT_MEDIA__1920x1080\n", "ERROR: real"},
      {"ERROR: moved\n__MORLINT_FILE__/out/clip.mp4\n", "ERROR: moved"},
  }};
  for (const auto& [output, message] : cases) {
    EXPECT_EQ(choose_failure_message(output), message) << output;
  }
  EXPECT_EQ(choose_failure_message("ERROR: crlf\r\n[info] x\r\n"), "ERROR: crlf");
}

class YtdlpRun : public ::testing::Test {
 protected:
  std::shared_ptr<TaskList> tasks = std::make_shared<TaskList>();
  test::RecordingSink sink;
  test::TempDir dir;

  void add_task(TaskStatus status) {
    records::DownloadTask task;
    task.id = "t1";
    task.status = status;
    tasks->lock()->push_back(task);
  }

  platform::Command fake_ytdlp(std::string_view body) {
    platform::Command command;
    command.program = test::write_script(dir.path(), "yt-dlp", body).string();
    return command;
  }
};

TEST_F(YtdlpRun, ProgressAndMarkerDriveTheTask) {
  add_task(TaskStatus::Downloading);
  const auto control = TaskControl::create();
  const auto status = run_ytdlp_process(fake_ytdlp(R"(
echo '__MORLINT_MEDIA__640x360'
echo '[download]  40.0% of 10.00MiB at  1.00MiB/s ETA 00:06'
echo '[download]  20.0% of 10.00MiB at  1.00MiB/s ETA 00:08' >&2
sleep 0.3
echo '[download] 100% of 10.00MiB in 00:00:01'
echo '__MORLINT_FILE__/downloads/My clip .mp4'
exit 0
)"),
                                        "t1", tasks, sink, control);
  ASSERT_TRUE(status) << status.error().display();
  EXPECT_EQ(*status, std::filesystem::path("/downloads/My clip .mp4"));
  const auto task = tasks->lock()->front();
  EXPECT_EQ(task.progress, 100);
  EXPECT_EQ(task.media_width, 640U);
  EXPECT_EQ(task.media_height, 360U);
  EXPECT_EQ(task.file_size, 10U * 1024 * 1024);
  EXPECT_EQ(sink.payloads("task-media-info"),
            (std::vector<std::string>{R"({"media_height":360,"media_width":640,"task_id":"t1"})"}));
  const auto progress = sink.payloads("download-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_NE(progress.back().find(R"("progress":100.0)"), std::string::npos) << progress.back();
  EXPECT_FALSE(*control.pid->lock());
  EXPECT_FALSE(*control.child->lock());
}

// yt-dlp prints progress far faster than a page can draw it: a burst of lines over about a second reaches the
// page as at most one event per interval, and the last line always arrives.
TEST_F(YtdlpRun, ABurstOfProgressIsThinnedAndEndsWithTheLastLine) {
  struct TimedSink : test::RecordingSink {
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> times;
    void emit(std::string_view event, std::string payload) override {
      if (event == "download-progress") {
        std::lock_guard lock(mutex);
        times.push_back(std::chrono::steady_clock::now());
      }
      RecordingSink::emit(event, std::move(payload));
    }
  } timed;
  add_task(TaskStatus::Downloading);
  const auto control = TaskControl::create();
  const auto status = run_ytdlp_process(fake_ytdlp(R"(
i=0
while [ $i -lt 2000 ]; do
  echo "[download]  $((i / 20)).$((i % 20 / 2))% of 10.00MiB at  9.00MiB/s ETA 00:01"
  i=$((i + 1))
  [ $((i % 200)) -eq 0 ] && sleep 0.1
done
echo '[download] 100% of 10.00MiB in 00:00:01'
)"),
                                        "t1", tasks, timed, control);
  ASSERT_TRUE(status) << status.error().display();
  const auto progress = timed.payloads("download-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_NE(progress.back().find(R"("progress":100.0)"), std::string::npos) << progress.back();
  EXPECT_LT(progress.size(), 200U);
  // Only the last event, sent when the run ends, may follow its forerunner sooner.
  for (std::size_t at = 1; at + 1 < timed.times.size(); ++at) {
    EXPECT_GE(timed.times[at] - timed.times[at - 1], kProgressEventInterval) << "event " << at;
  }
}

// 100,000 media markers reach the page as at most one task-media-info an interval, the last size always among
// them and stored in the task.
TEST_F(YtdlpRun, ABurstOfMediaMarkersIsThinnedAndEndsWithTheLast) {
  add_task(TaskStatus::Downloading);
  const auto status = run_ytdlp_process(fake_ytdlp("seq 1 100000 | sed 's/.*/__MORLINT_MEDIA__&x360/'\n"), "t1",
                                        tasks, sink, TaskControl::create());
  ASSERT_TRUE(status) << status.error().display();
  const auto media = sink.payloads("task-media-info");
  ASSERT_FALSE(media.empty());
  EXPECT_LT(media.size(), 200U);
  EXPECT_EQ(media.back(), R"({"media_height":360,"media_width":100000,"task_id":"t1"})");
  EXPECT_EQ(tasks->lock()->front().media_width, 100000U);
}

// A 256 MiB line (on either stream) is dropped with one warning, in little memory, and the run goes on to its
// end: the progress after it and the reported file count.
TEST_F(YtdlpRun, AnOverlongLineIsDroppedWithOneWarning) {
  for (const std::string_view stream : {"", " >&2"}) {
    tasks->lock()->clear();
    add_task(TaskStatus::Downloading);
    const test::LogCapture log;
    const bool reset = test::reset_peak_resident_bytes();
    const auto before = test::peak_resident_bytes();
    const auto status = run_ytdlp_process(
        fake_ytdlp(fmt::format("{{ head -c 268435456 /dev/zero | tr '\\0' x; echo; }}{}\n"
                               "echo '[download] 100% of 10.00MiB in 00:00:01'\n"
                               "echo '__MORLINT_FILE__/downloads/clip.mp4'\n",
                               stream)),
        "t1", tasks, sink, TaskControl::create());
    ASSERT_TRUE(status) << status.error().display();
    EXPECT_EQ(*status, std::filesystem::path("/downloads/clip.mp4")) << stream;
    EXPECT_EQ(tasks->lock()->front().progress, 100) << stream;
    if (!test::kSanitizedBuild) {
      EXPECT_LT(test::peak_resident_bytes() - before, 64U * 1024 * 1024) << stream << " peak reset: " << reset;
    }
    EXPECT_EQ(log.lines_of(log::targets::kYtdlp),
              std::vector<std::string>{"[WARN] yt-dlp output line of task t1 dropped: longer than 4 MiB"})
        << stream;
  }
}

// A listener that throws while a line is handled ends the reading of that run's output, not the process; yt-dlp
// still runs to its end and its answer counts.
TEST_F(YtdlpRun, AListenerThatThrowsStopsTheReadingOnly) {
  struct ThrowsOnMediaInfo : test::RecordingSink {
    void emit(std::string_view event, std::string payload) override {
      if (event == "task-media-info") {
        throw std::runtime_error("listener gone");
      }
      RecordingSink::emit(event, std::move(payload));
    }
  } throwing;
  add_task(TaskStatus::Downloading);
  const auto status = run_ytdlp_process(fake_ytdlp("echo '__MORLINT_MEDIA__640x360'\nseq 1 2000\nexit 0\n"), "t1", tasks,
                                        throwing, TaskControl::create());
  EXPECT_TRUE(status) << status.error().display();
}

TEST_F(YtdlpRun, NonZeroExitGivesTheChosenLine) {
  add_task(TaskStatus::Downloading);
  const auto status = run_ytdlp_process(fake_ytdlp(R"(
echo '[generic] Extracting URL'
echo 'ERROR: [generic] Unable to download webpage: HTTP Error 404' >&2
exit 1
)"),
                                        "t1", tasks, sink, TaskControl::create());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), app::AppError::yt_dlp("ERROR: [generic] Unable to download webpage: HTTP Error 404"));
}

TEST_F(YtdlpRun, ExitZeroIsSuccessWhateverItPrints) {
  add_task(TaskStatus::Downloading);
  const auto status =
      run_ytdlp_process(fake_ytdlp("echo 'ERROR: noise'\nexit 0\n"), "t1", tasks, sink, TaskControl::create());
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, std::nullopt);
}

TEST_F(YtdlpRun, WithoutAControlNothingStarts) {
  add_task(TaskStatus::Downloading);
  const auto marker = dir / "started";
  const auto status = run_ytdlp_process(fake_ytdlp("touch '" + marker.string() + "'\n"), "t1", tasks, sink,
                                        std::nullopt);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().display(), "Download control missing for active task");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(YtdlpRun, AnInactiveTaskStillDrainsItsOutput) {
  add_task(TaskStatus::Paused);
  const auto status = run_ytdlp_process(
      fake_ytdlp("i=0\nwhile [ $i -lt 20000 ]; do echo '[download]  1.0% of 1.00MiB at 1.00KiB/s ETA 01:00'; "
                 "i=$((i+1)); done\nexit 0\n"),
      "t1", tasks, sink, TaskControl::create());
  EXPECT_TRUE(status);
  EXPECT_TRUE(sink.events().empty());
}

TEST_F(YtdlpRun, CancelKillsTheTreeAndReportsCancelled) {
  add_task(TaskStatus::Downloading);
  const auto grandchild_file = dir / "grandchild.pid";
  const auto command = fake_ytdlp("trap '' TERM\nsleep 60 &\necho $! > '" + grandchild_file.string() +
                                  "'\necho '[download]   5.0% of 1.00MiB at 1.00KiB/s ETA 10:00'\nwait\n");
  const auto control = TaskControl::create();
  std::jthread canceller([&] {
    while (!std::filesystem::exists(grandchild_file) || std::filesystem::file_size(grandchild_file) == 0) {
      std::this_thread::sleep_for(10ms);
    }
    control.cancelled.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  const test::CancelDeadline deadline("the cancelled yt-dlp run");
  const auto status = run_ytdlp_process(command, "t1", tasks, sink, control);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().display(), "Download cancelled");
  pid_t grandchild = 0;
  std::ifstream(grandchild_file) >> grandchild;
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(test::await_process_gone(grandchild, 1s));
  EXPECT_FALSE(*control.pid->lock());
  EXPECT_FALSE(*control.child->lock());
  EXPECT_TRUE(probe::ProbeSession::instance().owned_pids_for_testing().empty());
}

// The run hands a proxy's password to yt-dlp in a private configuration file, never on its command line, and
// removes the file when the run ends.
TEST_F(YtdlpRun, TheProxyPasswordReachesYtdlpOnlyThroughAFileOfTheRun) {
  add_task(TaskStatus::Downloading);
  const auto cmdline = dir / "cmdline";
  const auto config = dir / "config";
  auto command = fake_ytdlp("tr '\\0' '\\n' < /proc/$$/cmdline > '" + cmdline.string() + "'\n" +
                            "for a in \"$@\"; do [ -n \"$next\" ] && cat \"$a\" > '" + config.string() +
                            "'; next=; [ \"$a\" = --config-locations ] && next=1; done\nexit 0\n");
  command.args = {"--newline", "--proxy", "http://walker:s3cret@127.0.0.1:3128", "--", "https://v.test/"};
  ASSERT_TRUE(run_ytdlp_process(command, "t1", tasks, sink, TaskControl::create()));

  const std::string seen = test::read_file(cmdline);
  EXPECT_EQ(seen.find("s3cret"), std::string::npos) << seen;
  const auto location = seen.find("--config-locations\n");
  ASSERT_NE(location, std::string::npos) << seen;
  const auto path_start = location + std::string_view("--config-locations\n").size();
  const std::filesystem::path file = seen.substr(path_start, seen.find('\n', path_start) - path_start);
  EXPECT_FALSE(std::filesystem::exists(file)) << file;
  EXPECT_NE(test::read_file(config).find("--proxy 'http://walker:s3cret@127.0.0.1:3128'"), std::string::npos);
}

// A fake yt-dlp that prints a progress line, waits until the test has marked it as shown (a second line printed
// before the first is delivered would replace it), prints a second line, held back by the interval between
// events, marks that it printed them, and then stays silent until the test opens its gate (or 30 s pass).
class SilentYtdlpRun : public YtdlpRun {
 protected:
  const std::filesystem::path shown = dir / "shown";
  const std::filesystem::path printed = dir / "printed";
  const std::filesystem::path gate = dir / "gate";
  const TaskControl control = TaskControl::create();

  platform::Command silent_after_progress() {
    return fake_ytdlp("echo '[download]  10.0% of 1.00MiB at 1.00MiB/s ETA 00:09'\n"
                      "j=0\nwhile [ ! -e '" + shown.string() +
                      "' ] && [ $j -lt 3000 ]; do sleep 0.01; j=$((j+1)); done\n"
                      "echo '[download]  20.0% of 1.00MiB at 1.00MiB/s ETA 00:08'\n"
                      ": > '" + printed.string() + "'\n"
                      "i=0\nwhile [ ! -e '" + gate.string() +
                      "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n");
  }

  // Waits, at most 10 s, for a `download-progress` payload that holds `text`.
  bool await_progress(std::string_view text) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& payload : sink.payloads("download-progress")) {
        if (payload.find(text) != std::string::npos) {
          return true;
        }
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

TEST_F(SilentYtdlpRun, TheHeldProgressArrivesWhileYtdlpIsSilent) {
  add_task(TaskStatus::Downloading);
  test::write_file(shown, "");
  std::jthread run([&] { EXPECT_TRUE(run_ytdlp_process(silent_after_progress(), "t1", tasks, sink, control)); });
  const bool arrived = await_progress(R"("progress":20.0)");
  test::write_file(gate, "");
  run.join();
  EXPECT_TRUE(arrived) << "the last progress line waited for the next line or the end of the run";
  EXPECT_EQ(tasks->lock()->front().progress, 20);
}

TEST_F(SilentYtdlpRun, NothingIsEmittedAfterAPause) {
  add_task(TaskStatus::Downloading);
  std::jthread run([&] { EXPECT_FALSE(run_ytdlp_process(silent_after_progress(), "t1", tasks, sink, control)); });
  ASSERT_TRUE(await_progress(R"("progress":10.0)"));
  test::write_file(shown, "");
  // The pause comes while the second line is held: printed, read, and not yet due.
  while (!std::filesystem::exists(printed)) {
    std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(10ms);
  std::size_t before_pause = 0;
  {
    const auto list = tasks->lock();
    list->front().status = TaskStatus::Paused;
    before_pause = sink.payloads("download-progress").size();
  }
  control.cancelled.cancel();
  {
    const test::CancelDeadline deadline("the paused yt-dlp run");
    run.join();
  }
  EXPECT_EQ(sink.payloads("download-progress").size(), before_pause);
}

// Debian's yt-dlp and ffmpeg fetch an HLS stream that ffmpeg made, from a loopback server.
TEST_F(YtdlpRun, RealYtdlpDownloadsALocalHlsStream) {
  test::TempDir media;
  test::make_hls_stream(media.path(), 4);
  test::LoopbackServer server;
  server.routes().set_mount_point("/", media.path().string());
  server.start();

  test::TempDir exe;
  platform::override_exe_dir_for_testing(exe.path());
  records::DownloadTask task;
  task.id = "t1";
  task.status = TaskStatus::Downloading;
  task.output_path = dir / "out";
  std::filesystem::create_directories(task.output_path);
  tasks->lock()->push_back(task);
  app::AppConfig settings;
  settings.proxy = "";
  records::DownloadOptions options;
  options.quality = "best";

  const auto status = run_ytdlp_for_task(task, server.url("/master.m3u8"), options, settings, tasks, sink,
                                         TaskControl::create(), {.proxy_override = "", .file_stem = "50% clip"});
  platform::override_exe_dir_for_testing({});
  ASSERT_TRUE(status) << status.error().display();
  EXPECT_EQ(*status, task.output_path / "50% clip.mp4");

  const auto stored = tasks->lock()->front();
  EXPECT_EQ(stored.media_width, 640U);
  EXPECT_EQ(stored.media_height, 360U);
  EXPECT_EQ(stored.progress, 100);
  double last = -1;
  for (const auto& payload : sink.payloads("download-progress")) {
    const auto at = payload.find("\"progress\":") + 11;
    const double progress = std::stod(payload.substr(at));
    EXPECT_GE(progress, last) << payload;
    last = progress;
  }
  bool media_file = false;
  for (const auto& entry : std::filesystem::directory_iterator(task.output_path)) {
    media_file = media_file || (entry.path().extension() == ".mp4" && entry.file_size() > 0);
  }
  EXPECT_TRUE(media_file);
}

// Stopping a YouTube task reaches it while it still waits for its script runtime, whose download never answers.
TEST_F(YtdlpRun, StopEndsAWaitForTheScriptRuntime) {
  test::ScopedEnv env;
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"}) {
    env.unset(name);
  }
  test::SilentServer stalled;
  tools::override_tool_sources_for_testing({.deno_url = stalled.url("/deno.zip"),
                                            .deno_sums_url = stalled.url("/deno.zip.sha256sum"),
                                            .mirror_prefixes = {},
                                            .local_proxies = {}});
  test::TempDir exe;
  platform::override_exe_dir_for_testing(exe.path());
  test::FakeYtdlp(exe.path()).install("exit 0");
  add_task(TaskStatus::Downloading);
  records::DownloadTask task = tasks->lock()->front();
  task.output_path = dir / "out";
  const auto control = TaskControl::create();

  auto run = std::async(std::launch::async, [&] {
    return run_ytdlp_for_task(task, "https://www.youtube.com/watch?v=abc", {}, app::AppConfig{}, tasks, sink,
                              control, {.proxy_override = ""});
  });
  const bool went_for_deno = stalled.wait_connected(10s);
  control.cancelled.cancel();
  const auto stopped = test::result_within(run, "the stopped wait for the script runtime");
  platform::override_exe_dir_for_testing({});
  ASSERT_TRUE(went_for_deno);
  EXPECT_EQ(stopped, app::fail(app::cancelled_error()));
  EXPECT_TRUE(stalled.wait_client_closed(5s));
}

}  // namespace
}  // namespace vd::engine::task_manager
