#include "commands/download_commands.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "app/logging.h"
#include "commands/task_commands.h"
#include "engine/intelligence/url_validation.h"
#include "engine/probe/probe_session.h"
#include "engine/ytdlp/args.h"
#include "platform/fifo_semaphore.h"
#include "platform/process_exit.h"
#include "records/json/json.h"
#include "support/cancel_deadline.h"
#include "support/fake_ytdlp.h"
#include "support/fresh_process.h"
#include "support/log_capture.h"
#include "support/media_fixtures.h"
#include "support/range_file_server.h"
#include "support/recording_sink.h"
#include "task_fixture.h"

namespace vd::commands {
namespace {

using namespace std::chrono_literals;
using records::DownloadTask;
using records::TaskStatus;
using test_support::args_failure;
using test_support::error_answer;
using test_support::ids_of;

template <class Predicate>
bool wait_until(Predicate predicate, std::chrono::milliseconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Downloads of a clip served on loopback, with the page events recorded and a yt-dlp stand-in for listings.
class DownloadCommands : public test_support::TaskCommandTest {
 protected:
  DownloadCommands() {
    states_.app = sink_;
    files_.add_file("clip.mp4", test::read_file(test::make_clip(exe_ / "served.mp4", {})));
  }

  // Every runner has ended before the folders go.
  void TearDown() override {
    const auto manager = states_.task_manager->lock();
    EXPECT_TRUE(wait_until([&] {
      return manager->controls->lock()->empty() && manager->semaphore.available() == manager->semaphore.permits();
    }));
  }

  [[nodiscard]] std::string clip_url(std::string_view query = "") const { return files_.url("clip.mp4") + std::string(query); }

  [[nodiscard]] DownloadTask answered_task(const Answer& answer) const {
    EXPECT_TRUE(answer) << answer.error();
    auto task = records::json::from_text<DownloadTask>(answer.value_or("{}"));
    EXPECT_TRUE(task) << *answer;
    return task ? *task : DownloadTask{};
  }

  [[nodiscard]] std::vector<DownloadTask> answered_tasks(const Answer& answer) const {
    EXPECT_TRUE(answer) << answer.error();
    auto tasks = records::json::from_text<std::vector<DownloadTask>>(answer.value_or("[]"));
    EXPECT_TRUE(tasks) << *answer;
    return tasks ? *tasks : std::vector<DownloadTask>{};
  }

  [[nodiscard]] bool ended(const std::string& id) const {
    for (const auto& name : {"task-completed", "task-failed"}) {
      for (const auto& payload : sink_->payloads(name)) {
        if (payload.find(id) != std::string::npos) return true;
      }
    }
    return false;
  }

  [[nodiscard]] bool completed(const std::string& id) const {
    return wait_until([&] { return ended(id); }) &&
           std::ranges::any_of(sink_->payloads("task-completed"),
                               [&](const auto& payload) { return payload.find(id) != std::string::npos; });
  }

  std::shared_ptr<test::RecordingSink> sink_ = std::make_shared<test::RecordingSink>();
  test::RangeFileServer files_;
  test::FakeYtdlp ytdlp_{exe_.path()};
};

TEST_F(DownloadCommands, ArgumentErrorsCreateNothing) {
  struct Case {
    Answer (*body)(const CallArgs&, const States&);
    std::string_view command;
    std::string_view args;
    std::string_view key;
    std::string_view detail;
  };
  const std::array<Case, 8> cases{{
      {add_download, "add_download", R"({})", "url", "command add_download missing required key url"},
      {add_download, "add_download", R"({"url":5})", "url", "invalid type: integer `5`, expected a string"},
      {add_download, "add_download", R"({"url":"https://v.test/","opts":{"quality":"1080p"}})", "opts",
       "missing field `format`"},
      {add_download, "add_download", R"({"url":5,"opts":[]})", "url", "invalid type: integer `5`, expected a string"},
      {add_batch_download, "add_batch_download", R"({"url":"https://v.test/"})", "urls",
       "command add_batch_download missing required key urls"},
      {add_batch_download, "add_batch_download", R"({"urls":["https://v.test/",1]})", "urls",
       "invalid type: integer `1`, expected a string"},
      {add_batch_download, "add_batch_download", R"({"urls":[],"opts":{"format":"video","quality":"x",)"
                                                 R"("qualityPolicy":"strict"}})",
       "opts", "unknown variant `strict`, expected one of `flexible`, `exact`, `bestWithFallback`"},
      {add_playlist_download, "add_playlist_download", R"({"opts":null})", "url",
       "command add_playlist_download missing required key url"},
  }};
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.body, c.command, c.args), std::unexpected(args_failure(c.key, c.command, c.detail))) << c.args;
  }
  EXPECT_FALSE(saved());
  EXPECT_FALSE(ytdlp_.ran());
}

TEST_F(DownloadCommands, InvalidUrlsAreRefusedBeforeAnyTaskIsMade) {
  for (const std::string_view url : {"ftp://files.test/a.mp4", "HTTP://v.test/", "   "}) {
    const auto args = fmt::format(R"({{"url":"{}"}})", url);
    const auto refused = error_answer(engine::intelligence::validate_url(url).error(), app::ErrorSource::SiteOrTool);
    EXPECT_EQ(call(add_download, "add_download", args), std::unexpected(refused)) << url;
    EXPECT_EQ(call(add_playlist_download, "add_playlist_download", args), std::unexpected(refused)) << url;
  }
  EXPECT_FALSE(saved());
  EXPECT_FALSE(ytdlp_.ran());
}

// The answer shows the task as created; the list already has it started, and its runner carries it to the end.
TEST_F(DownloadCommands, AddDownloadOfALoopbackFileCompletes) {
  const auto answer = call(add_download, "add_download", fmt::format(R"({{"url":"  {}  "}})", clip_url()));
  const auto task = answered_task(answer);
  EXPECT_EQ(task.status, TaskStatus::Pending);
  EXPECT_EQ(task.url, clip_url());
  EXPECT_EQ(task.quality, "best");
  EXPECT_EQ(task.quality_policy, records::QualityPolicy::Flexible);
  EXPECT_EQ(task.format, records::FormatOption::Video);
  EXPECT_EQ(task.output_path, downloads_ / "Other");
  EXPECT_NE(saved_tasks().front().status, TaskStatus::Pending);

  ASSERT_TRUE(completed(task.id)) << (sink_->payloads("task-failed").empty() ? "" : sink_->payloads("task-failed")[0]);
  EXPECT_EQ(sink_->payloads("task-completed").front(),
            fmt::format(R"({{"task_id":"{}","title":"clip.mp4"}})", task.id));
  ASSERT_TRUE(wait_until([&] { return saved_tasks().front().status == TaskStatus::Completed; }));
  const auto done = saved_tasks().front();
  ASSERT_TRUE(done.output_file);
  EXPECT_TRUE(std::filesystem::is_regular_file(*done.output_file));
}

TEST_F(DownloadCommands, OptionsAndSettingsShapeTheTask) {
  struct Case {
    std::string opts;
    bool auto_classify;
    std::string_view query;
    std::string_view quality;
    records::Category category;
    std::filesystem::path folder;
  };
  const auto elsewhere = exe_ / "elsewhere";
  const std::vector<Case> cases{
      {R"({"quality":" 4K ","format":"audio"})", false, "", " 4K ", records::Category::Other, downloads_ / "Other"},
      {R"({"quality":" \t","format":"video"})", false, "", "720p", records::Category::Other, downloads_ / "Other"},
      {R"({"quality":"1080p","format":"video","outputDir":")" + elsewhere.string() + R"("})", false, "", "1080p",
       records::Category::Other, elsewhere / "Other"},
      {R"(null)", true, "?v=/shorts/1", "best", records::Category::Shorts, downloads_ / "Other" / "Shorts"},
      {R"(null)", true, "", "best", records::Category::Other, downloads_ / "Other"},
      {R"(null)", false, "?v=/shorts/1", "best", records::Category::Other, downloads_ / "Other"},
  };
  for (const auto& c : cases) {
    {
      auto settings = states_.config->lock();
      settings->max_quality = "720p";
      settings->auto_classify = c.auto_classify;
    }
    const auto task = answered_task(
        call(add_download, "add_download", fmt::format(R"({{"url":"{}","opts":{}}})", clip_url(c.query), c.opts)));
    EXPECT_EQ(task.category, c.category) << c.opts;
    EXPECT_EQ(task.output_path, c.folder) << c.opts;
    EXPECT_TRUE(std::filesystem::is_directory(c.folder));
    EXPECT_TRUE(completed(task.id)) << c.opts;
  }
  const auto tasks = saved_tasks();
  ASSERT_EQ(tasks.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(tasks[i].quality, cases[i].quality) << cases[i].opts;
  }
  EXPECT_EQ(tasks[0].format, records::FormatOption::AudioOnly);
}

TEST_F(DownloadCommands, AFolderThatCannotBeMadeIsAnIoErrorAndTheListStaysAsItWas) {
  test::write_file(exe_ / "a-file", "x");
  const auto answer = call(add_download, "add_download",
                           fmt::format(R"({{"url":"{}","opts":{{"quality":"best","format":"video","outputDir":"{}"}}}})",
                                       clip_url(), (exe_ / "a-file").string()));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with(R"("IO error: )")) << answer.error();
  EXPECT_TRUE(tasks_in_memory().empty());
  EXPECT_FALSE(saved());
}

TEST_F(DownloadCommands, BatchSkipsBlankAndInvalidUrlsAndKeepsDuplicates) {
  test::LogCapture captured;
  const auto answer = call(add_batch_download, "add_batch_download",
                           fmt::format(R"({{"urls":[" ","","  ftp://bad.test/x ","{0}"," {0}"]}})", clip_url()));
  const auto tasks = answered_tasks(answer);
  ASSERT_EQ(tasks.size(), 2U);
  EXPECT_NE(tasks[0].id, tasks[1].id);
  for (const auto& task : tasks) {
    EXPECT_EQ(task.status, TaskStatus::Pending);
    EXPECT_EQ(task.url, clip_url());
    // Both write the same file name into one folder, so only their end is awaited, not its kind.
    EXPECT_TRUE(wait_until([&] { return ended(task.id); }));
  }
  EXPECT_EQ(ids_of(saved_tasks()), ids_of(tasks));
  EXPECT_EQ(captured.lines_of(vd::log::targets::kCommands),
            (std::vector<std::string>{"[WARN] Skipping invalid URL ftp://bad.test/x: Invalid URL: URL must start with "
                                      "http:// or https://"}));

  test::LogCapture quiet;
  EXPECT_EQ(call(add_batch_download, "add_batch_download", R"({"urls":[]})"), "[]");
  EXPECT_EQ(call(add_batch_download, "add_batch_download", R"({"urls":["  ",""]})"), "[]");
  EXPECT_TRUE(quiet.lines_of(vd::log::targets::kCommands).empty());
}

TEST_F(DownloadCommands, PlaylistQueuesEveryEntryAsListed) {
  const auto entry = clip_url("?list=1&index=2");
  test::write_file(exe_ / "list.json",
                   fmt::format(R"({{"title":"Walks","entries":[{{"id":"a","title":"A","url":"{0}"}},)"
                               R"({{"id":"b","title":"B","url":"{0}"}}]}})",
                               entry));
  ytdlp_.install_answer(exe_ / "list.json");
  const auto tasks = answered_tasks(call(add_playlist_download, "add_playlist_download",
                                         R"({"url":"https://127.0.0.1:9/lists/walks","opts":null})"));
  ASSERT_EQ(tasks.size(), 2U);
  for (const auto& task : tasks) {
    EXPECT_EQ(task.url, entry);
    EXPECT_EQ(task.title, "") << "entry titles come from the download's own analysis";
    EXPECT_TRUE(wait_until([&] { return ended(task.id); }));
  }
  EXPECT_EQ(ytdlp_.recorded_args().back(), "https://127.0.0.1:9/lists/walks");
}

// Counts the renames onto tasks.json in a folder, which is how every save of the list ends.
class TaskListSaves {
 public:
  explicit TaskListSaves(const std::filesystem::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO), 0);
  }
  TaskListSaves(const TaskListSaves&) = delete;
  TaskListSaves& operator=(const TaskListSaves&) = delete;
  ~TaskListSaves() { ::close(fd_); }

  std::size_t count() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t length; (length = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        count_ += event->len > 0 && std::string_view(event->name) == "tasks.json";
        at += sizeof(inotify_event) + event->len;
      }
    }
    return count_;
  }

 private:
  int fd_;
  std::size_t count_ = 0;
};

std::size_t thread_count() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

// Ten thousand entries: one save for all of them, and the tasks wait for a permit in a queue, not each on a
// thread of its own. The test holds both permits, so nothing downloads.
TEST_F(DownloadCommands, ALongPlaylistIsSavedOnceAndQueuedWithoutAThreadPerTask) {
  constexpr std::size_t kEntries = 10'000;
  std::string listing = R"({"title":"Long","entries":[)";
  for (std::size_t index = 0; index < kEntries; ++index) {
    listing += fmt::format(R"({}{{"id":"{}","url":"https://127.0.0.1:9/v/{}"}})", index == 0 ? "" : ",", index, index);
  }
  test::write_file(exe_ / "list.json", listing + "]}");
  ytdlp_.install_answer(exe_ / "list.json");
  const platform::FifoSemaphore semaphore = states_.task_manager->lock()->semaphore;
  auto first = semaphore.try_acquire();
  auto second = semaphore.try_acquire();
  ASSERT_TRUE(first && second);
  TaskListSaves saves(exe_.path());

  const auto tasks = answered_tasks(call(add_playlist_download, "add_playlist_download",
                                         R"({"url":"https://127.0.0.1:9/lists/long"})"));
  EXPECT_EQ(saves.count(), 1U);
  ASSERT_EQ(tasks.size(), kEntries);
  EXPECT_EQ(tasks.back().url, "https://127.0.0.1:9/v/9999");
  EXPECT_EQ(tasks.front().status, TaskStatus::Pending);
  const auto stored = saved_tasks();
  ASSERT_EQ(stored.size(), kEntries);
  EXPECT_TRUE(std::ranges::all_of(stored, [](const auto& task) { return task.status == TaskStatus::Downloading; }));
  EXPECT_EQ(semaphore.waiting(), kEntries);
  EXPECT_LT(thread_count(), 100U);

  // As at exit: the queue is closed and refuses every waiting task, none of which ever started.
  semaphore.close();
  EXPECT_TRUE(wait_until([&] { return semaphore.waiting() == 0; }, test::kCancelDeadline));
  states_.task_manager->lock()->controls->lock()->clear();
}

TEST_F(DownloadCommands, PlaylistWithoutEntriesFailsAndCreatesNothing) {
  test::write_file(exe_ / "list.json", R"({"title":"One video","entries":[]})");
  ytdlp_.install_answer(exe_ / "list.json");
  EXPECT_EQ(call(add_playlist_download, "add_playlist_download", R"({"url":"https://127.0.0.1:9/watch/1"})"),
            std::unexpected(error_answer(app::AppError::other("No playlist entries found. URL may be a single video."),
                                         app::ErrorSource::SiteOrTool)));
  EXPECT_TRUE(tasks_in_memory().empty());
}

// The page's Analyze of another link while a playlist download is still listing: its cancel (cancel_probe, then
// probe_url with cancelPrevious) never reaches the listing, which goes on to queue every entry.
TEST_F(DownloadCommands, APlaylistDownloadSurvivesTheProbeCancelOfAnotherAnalysis) {
  test::write_file(exe_ / "list.json", fmt::format(R"({{"title":"Walks","entries":[{{"id":"a","url":"{}"}}]}})",
                                                   clip_url("?list=1")));
  ytdlp_.install("sleep 2\ncat '" + (exe_ / "list.json").string() + "'");
  std::jthread analyse([&] {
    ASSERT_TRUE(wait_until([&] { return ytdlp_.ran(); }));
    engine::probe::ProbeSession::instance().cancel_previous_probe();
    engine::probe::ProbeSession::instance().cancel_previous_probe();
  });
  const auto tasks = answered_tasks(call(add_playlist_download, "add_playlist_download",
                                         R"({"url":"https://127.0.0.1:9/lists/walks"})"));
  analyse.join();
  ASSERT_EQ(tasks.size(), 1U);
  EXPECT_TRUE(completed(tasks.front().id));
}

// At exit (the shutdown's kills, then the process's exit) a listing ends at once, in the probe queue as well as
// while yt-dlp runs, and makes no task. The exit is one-way for the whole process, so each runs in its own.
class PlaylistDownloadAtExit : public DownloadCommands, public ::testing::WithParamInterface<bool> {};

TEST_P(PlaylistDownloadAtExit, EndsTheListingAndMakesNoTask) {
  if (!test::in_fresh_process()) return;
  const bool queued = GetParam();
  ytdlp_.install("sleep 60");
  std::vector<platform::FifoSemaphore::Permit> held;
  while (queued) {
    auto permit = engine::ytdlp::probe_queue().try_acquire();
    if (!permit) break;
    held.push_back(std::move(*permit));
  }
  std::jthread exit([&] {
    if (queued) {
      std::this_thread::sleep_for(300ms);
    } else {
      ASSERT_TRUE(wait_until([&] { return ytdlp_.ran(); }));
    }
    engine::probe::ProbeSession::instance().kill_all_owned_processes();
    platform::begin_exit();
  });
  const test::CancelDeadline deadline(queued ? "a queued listing at exit" : "a running listing at exit");
  EXPECT_EQ(call(add_playlist_download, "add_playlist_download", R"({"url":"https://127.0.0.1:9/lists/walks"})"),
            std::unexpected(error_answer(app::AppError::other("Probe cancelled"), app::ErrorSource::SiteOrTool)));
  EXPECT_EQ(ytdlp_.ran(), !queued);
  EXPECT_TRUE(tasks_in_memory().empty());
}

INSTANTIATE_TEST_SUITE_P(QueuedOrRunning, PlaylistDownloadAtExit, ::testing::Bool());

using Body = Answer (*)(const CallArgs&, const States&);
constexpr std::array<std::pair<std::string_view, Body>, 2> kRunners{{{"resume_task", resume_task},
                                                                     {"retry_task", retry_task}}};

// With both permits held the started runners wait, so the state the commands leave can be read as they left it.
class RunCommands : public DownloadCommands {
 protected:
  void hold_permits() {
    const auto manager = states_.task_manager->lock();
    while (auto permit = manager->semaphore.try_acquire()) held_.push_back(std::move(*permit));
  }
  void release_permits() { held_.clear(); }

  std::vector<platform::FifoSemaphore::Permit> held_;
};

TEST_F(RunCommands, ResumeAndRetryByStatus) {
  constexpr std::array kStatuses{TaskStatus::Pending,     TaskStatus::Probing,   TaskStatus::Downloading,
                                 TaskStatus::Paused,      TaskStatus::Transcoding, TaskStatus::Completed,
                                 TaskStatus::Failed,      TaskStatus::Cancelled};
  hold_permits();
  for (const auto status : kStatuses) {
    for (const auto& [name, body] : kRunners) {
      std::filesystem::remove(exe_ / "tasks.json");
      auto made = task("t", status);
      made.url = clip_url();
      set_tasks({made});
      const bool accepted = name == "resume_task"
                                ? status == TaskStatus::Paused
                                : status == TaskStatus::Failed || status == TaskStatus::Cancelled;
      const auto answer = call(body, name, R"({"id":"t"})");
      if (accepted) {
        EXPECT_EQ(answer, "null") << name;
        EXPECT_EQ(tasks_in_memory().front().status, TaskStatus::Downloading);
        EXPECT_EQ(tasks_in_memory().front().error_message, std::nullopt);
        EXPECT_EQ(saved_tasks().front().status, TaskStatus::Downloading);
        EXPECT_TRUE(has_control("t"));
        EXPECT_EQ(call(stop_task, "stop_task", R"({"id":"t"})"), "null");
      } else {
        // The page receives the refusal's own text, not the advice about a cancelled download.
        const std::string text = name == "resume_task" ? R"("Task is not paused")"
                                                       : R"("Only failed or cancelled tasks can be retried")";
        EXPECT_EQ(answer, std::unexpected(text)) << name << " " << static_cast<int>(status);
        EXPECT_EQ(tasks_in_memory().front().status, status);
        EXPECT_FALSE(saved());
        EXPECT_FALSE(has_control("t"));
      }
    }
  }
  for (const auto& [name, body] : kRunners) {
    EXPECT_EQ(call(body, name, R"({"id":"nope"})"), std::unexpected(std::string(R"("Task not found: nope")")));
    EXPECT_EQ(call(body, name, R"({})"),
              std::unexpected(args_failure("id", name, fmt::format("command {} missing required key id", name))));
  }
  release_permits();
}

TEST_F(RunCommands, RetryResetsTheRunAndKeepsTheRest) {
  auto made = task("t", TaskStatus::Failed);
  made.url = clip_url();
  made.retry_count = 2;
  made.progress = 37.5;
  made.file_size = 1000;
  made.downloaded_size = 375;
  made.captured_urls = {"https://cdn.test/a.m3u8"};
  set_tasks({made});
  hold_permits();
  EXPECT_EQ(call(retry_task, "retry_task", R"({"id":"t"})"), "null");
  const auto after = tasks_in_memory().front();
  EXPECT_EQ(after.status, TaskStatus::Downloading);
  EXPECT_EQ(after.retry_count, 3U);
  EXPECT_EQ(after.progress, 0);
  EXPECT_EQ(after.speed, "");
  EXPECT_EQ(after.eta, "");
  EXPECT_EQ(after.file_size, 0U);
  EXPECT_EQ(after.downloaded_size, 0U);
  EXPECT_EQ(after.error_message, std::nullopt);
  EXPECT_EQ(after.title, made.title);
  EXPECT_EQ(after.output_path, made.output_path);
  EXPECT_EQ(after.captured_urls, made.captured_urls);
  EXPECT_EQ(after.max_retries, made.max_retries);
  release_permits();
  EXPECT_TRUE(completed("t"));
}

// Paused while it waits for a slot: no process to end; when the slot frees, its runner ends and the task stays
// paused. Resumed, it downloads to the end.
TEST_F(RunCommands, PauseOfAWaitingDownloadThenResumeCompletes) {
  hold_permits();
  const auto task = answered_task(call(add_download, "add_download", fmt::format(R"({{"url":"{}"}})", clip_url())));
  EXPECT_EQ(call(pause_task, "pause_task", fmt::format(R"({{"id":"{}"}})", task.id)), "null");
  EXPECT_EQ(tasks_in_memory().front().status, TaskStatus::Paused);
  release_permits();
  ASSERT_TRUE(wait_until([&] { return !has_control(task.id); }, test::kCancelDeadline));
  EXPECT_EQ(saved_tasks().front().status, TaskStatus::Paused);
  EXPECT_TRUE(sink_->events().empty());

  EXPECT_EQ(call(resume_task, "resume_task", fmt::format(R"({{"id":"{}"}})", task.id)), "null");
  EXPECT_TRUE(completed(task.id));
}

}  // namespace
}  // namespace vd::commands
