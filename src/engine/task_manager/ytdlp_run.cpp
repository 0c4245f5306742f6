#include "engine/task_manager/ytdlp_run.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/logging.h"
#include "engine/probe/probe_session.h"
#include "engine/task_manager/progress.h"
#include "engine/task_manager/stopping.h"
#include "engine/ytdlp/output.h"
#include "engine/ytdlp/proxy_config.h"
#include "platform/guarded.h"
#include "platform/unicode.h"
#include "platform/white_space.h"

namespace vd::engine::task_manager {

namespace {

constexpr auto kExitPollInterval = std::chrono::milliseconds(100);
// Readers get this long after the process ends to see their streams close; a descendant that keeps a pipe open
// does not hold the run.
constexpr auto kDrainGrace = std::chrono::seconds(2);
// The kept output is the newest part; a failure message comes from the last lines anyway.
constexpr std::size_t kKeptOutputBytes = 4 * 1024 * 1024;

constexpr std::array<std::string_view, 7> kLoggedWords = {"ERROR", "WARNING", "[youtube]", "[jsc]",
                                                          "ejs",   "Deno",    "challenge"};

// The output of both streams, in reading order, each line followed by "\n".
class OutputText {
 public:
  void append(std::string_view line) {
    std::lock_guard lock(mutex_);
    text_.append(line);
    text_.push_back('\n');
    if (text_.size() > kKeptOutputBytes) {
      const auto cut = text_.find('\n', text_.size() - kKeptOutputBytes);
      text_.erase(0, cut == std::string::npos ? text_.size() : cut + 1);
    }
  }
  [[nodiscard]] std::string take() {
    std::lock_guard lock(mutex_);
    return std::move(text_);
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

using WrittenFile = platform::Guarded<std::optional<std::filesystem::path>>;

struct ReaderContext {
  std::string task_id;
  std::shared_ptr<TaskList> tasks;
  ProgressReporter& progress;
  OutputText& output;
  WrittenFile& written;
};

// Handles one line; false once the task no longer takes lines.
bool handle_line(ReaderContext& context, const std::string& line) {
  if (!is_task_active(*context.tasks, context.task_id)) {
    return false;
  }
  if (const auto marker = ytdlp::parse_media_marker(line)) {
    context.progress.report_media_size(marker->first, marker->second);
  } else if (auto file = ytdlp::parse_file_marker(line)) {
    *context.written.lock() = std::filesystem::path(std::move(*file));
  } else if (const auto progress = ytdlp::parse_progress_line(line)) {
    context.progress.report_progress(progress->percent, progress->total_bytes, progress->speed, progress->eta);
  } else {
    const auto trimmed = platform::trim_white_space(line);
    for (const auto word : kLoggedWords) {
      if (trimmed.find(word) != std::string_view::npos) {
        log::info(log::targets::kTaskManager, "yt-dlp: {}", trimmed);
        break;
      }
    }
  }
  context.output.append(line);
  return true;
}

// Reads one stream to its end. After the task stops taking lines the rest is drained unread, so yt-dlp never
// blocks on a full pipe. A line past the pipe's limit is dropped with one warning; the run goes on.
void read_output(platform::OutputPipe pipe, ReaderContext context, const platform::CancelToken& stop) {
  bool acting = true;
  std::string line;
  platform::ReadStatus status{};
  while (platform::reads_on(status = pipe.read_line(line, stop))) {
    if (status == platform::ReadStatus::Overlong) {
      log::warn(log::targets::kYtdlp, "yt-dlp output line of task {} dropped: longer than {} MiB", context.task_id,
                platform::kOutputLineLimit / (1024 * 1024));
      continue;
    }
    if (!acting) {
      continue;
    }
    try {
      acting = handle_line(context, platform::to_valid_utf8(line));
    } catch (const std::exception& error) {
      // A line we cannot handle ends our reading of this run's output, not the process.
      log::error(log::targets::kYtdlp, "yt-dlp output of task {} not read further: {}", context.task_id,
                 error.what());
      acting = false;
    }
  }
}

// Kills and reaps the attached child. The pid leaves its slot and the registry before the reap.
void kill_and_release(const TaskControl& control) {
  clear_pid_slot(control);
  kill_attached_child(control);
}

// Polls the attached child until it exits or the download is cancelled.
app::Result<platform::ExitStatus> wait_ytdlp_process(const TaskControl& control) {
  while (true) {
    if (control.cancelled.is_cancelled()) {
      kill_and_release(control);
      return app::fail(cancelled_error());
    }
    {
      const auto slot = control.child->lock();
      if (!*slot) {
        return app::fail(cancelled_error());
      }
      if (const auto status = (*slot)->try_wait()) {
        clear_pid_slot(control);
        *slot = std::nullopt;
        return *status;
      }
    }
    control.cancelled.sleep_for(kExitPollInterval);
  }
}

// Counts finished readers so the run can give them a grace period after the exit.
class ReaderLatch {
 public:
  explicit ReaderLatch(int readers) : remaining_(readers) {}
  void arrive() {
    {
      std::lock_guard lock(mutex_);
      --remaining_;
    }
    done_.notify_all();
  }
  bool wait_for(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, limit, [&] { return remaining_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  int remaining_;
};

app::AppError missing_control_error() { return app::AppError::other("Download control missing for active task"); }

}  // namespace

std::string choose_failure_message(std::string_view output) {
  if (platform::trim_white_space(output).empty()) {
    return "Download failed. Please try again.";
  }
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < output.size();) {
    const auto end = output.find('\n', start);
    auto line = output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    start = end == std::string_view::npos ? output.size() : end + 1;
  }
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const auto trimmed = platform::trim_white_space(*line);
    if (trimmed.empty() || trimmed.starts_with("[download]") || ytdlp::parse_media_marker(trimmed) ||
        ytdlp::parse_file_marker(trimmed)) {
      continue;
    }
    if (trimmed.find("ERROR") != std::string_view::npos || trimmed.find("error") != std::string_view::npos ||
        !trimmed.starts_with('[')) {
      return std::string(*line);
    }
  }
  return std::string(lines.back());
}

DownloadedFile run_ytdlp_for_task(const records::DownloadTask& task, const std::string& url,
                                  const records::DownloadOptions& options, const app::AppConfig& settings,
                                  const std::shared_ptr<TaskList>& tasks, EventSink& events,
                                  const std::optional<TaskControl>& control,
                                  const ytdlp::DownloadRunInputs& inputs) {
  if (!control) {
    return app::fail(missing_control_error());
  }
  auto command = ytdlp::prepare_ytdlp_download(url, task.output_path, options, settings, inputs, control->cancelled);
  if (!command) {
    return app::fail(std::move(command).error());
  }
  return run_ytdlp_process(*command, task.id, tasks, events, control);
}

DownloadedFile run_ytdlp_process(const platform::Command& command, std::string_view task_id,
                                 const std::shared_ptr<TaskList>& tasks, EventSink& events,
                                 const std::optional<TaskControl>& control) {
  if (!control) {
    return app::fail(missing_control_error());
  }
  platform::Command run_command = command;
  const auto proxy_config = ytdlp::move_proxy_credentials_to_config(run_command.args);
  if (!proxy_config) {
    return app::fail(proxy_config.error());
  }
  auto child = platform::Child::spawn(run_command);
  if (!child) {
    return app::fail(app::AppError::yt_dlp("Failed to start download: " + child.error().message()));
  }
  auto out = child->take_stdout();
  auto err = child->take_stderr();
  control->attach_process(std::move(*child));

  OutputText output;
  // One reporter for both streams: it delivers a held value within its interval even while yt-dlp is silent, and
  // applies nothing once the task has stopped being active.
  ProgressReporter progress(events, tasks, std::string(task_id), control->cancelled);
  WrittenFile written;
  const platform::CancelToken stop_readers;
  ReaderLatch latch(2);
  std::vector<std::jthread> readers;
  for (auto* stream : {&out, &err}) {
    if (!*stream) {
      latch.arrive();
      continue;
    }
    readers.emplace_back([&, pipe = std::move(**stream)]() mutable {
      read_output(std::move(pipe), ReaderContext{std::string(task_id), tasks, progress, output, written},
                  stop_readers);
      latch.arrive();
    });
  }
  const auto status = wait_ytdlp_process(*control);
  clear_task_process(*control);
  if (!latch.wait_for(kDrainGrace)) {
    stop_readers.cancel();
  }
  readers.clear();

  if (!status) {
    return app::fail(status.error());
  }
  if (control->cancelled.is_cancelled()) {
    return app::fail(cancelled_error());
  }
  if (status->success()) {
    return std::move(*written.lock());
  }
  return app::fail(app::AppError::yt_dlp(choose_failure_message(output.take())));
}

}  // namespace vd::engine::task_manager
