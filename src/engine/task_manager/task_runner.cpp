/*
 * Carries a download from the start request to its final status. Starting marks the task
 * downloading, saves the list, registers a control and queues a request at the semaphore; a
 * granted permit leads to a detached thread that makes the attempts. When they are over, the
 * runner must claim its entry in the control map before it may write an ending, so a run that was
 * removed or replaced ends silently. Runners share the list, settings and control map with the
 * manager, and each lock is let go before downloads, probing or finishing.
 */
#include "engine/task_manager/task_runner.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_set>

#include "app/logging.h"
#include "engine/media/finishing.h"
#include "engine/media/media_probe.h"
#include "engine/task_manager/download_attempt.h"
#include "engine/task_manager/stopping.h"
#include "engine/ytdlp/sites.h"
#include "platform/ascii.h"
#include "platform/unicode.h"
#include "platform/white_space.h"
#include "records/json/record.h"

namespace vd::engine::task_manager {

// The payloads of `task-completed` and `task-failed`, keys in sorted order.
struct TaskCompletedPayload {
  std::string task_id;
  std::string title;
};

struct TaskFailedPayload {
  std::string error;
  std::string task_id;
};

}  // namespace vd::engine::task_manager

// The specialization has to stand before the first use of to_compact with this payload, and
// outside the task_manager namespace because the template belongs to vd::records::json.
template <>
struct vd::records::json::Record<vd::engine::task_manager::TaskCompletedPayload> {
  using T = vd::engine::task_manager::TaskCompletedPayload;
  static constexpr std::string_view name = "TaskCompletedPayload";
  static constexpr auto fields = std::tuple{required("task_id", &T::task_id), required("title", &T::title)};
};

template <>
struct vd::records::json::Record<vd::engine::task_manager::TaskFailedPayload> {
  using T = vd::engine::task_manager::TaskFailedPayload;
  static constexpr std::string_view name = "TaskFailedPayload";
  static constexpr auto fields = std::tuple{required("error", &T::error), required("task_id", &T::task_id)};
};

namespace vd::engine::task_manager {

namespace {

using records::DownloadTask;
using records::Platform;
using records::TaskStatus;

// Matched as substrings of lowercased error text, so an entry with a capital letter would not
// match. "HTTP Error 403: Forbidden" is caught by "403", "forbidden" and "http error" alike.
constexpr std::array<std::string_view, 20> kRetryablePhrases = {
    "403",     "401",          "404",          "410",         "expired",    "forbidden",          "unauthorized",
    "timed out", "timeout",    "connection",   "reset",       "tls",        "ssl",                "ffmpeg",
    "http error", "unable to download", "fragment", "access denied", "ytdlp", "yt-dlp"};

template <class Payload>
void emit_payload(EventSink& events, std::string_view name, const Payload& payload) {
  // A payload that cannot be turned into JSON sends no event.
  if (auto text = records::json::to_compact(payload)) {
    events.emit(name, std::move(*text));
  }
}

bool cookies_configured(SharedConfig& config) {
  const auto settings = config.lock();
  // A configured file counts only while it exists; otherwise the browser setting decides, and a
  // blank one counts as none. The error_code overload makes a failed check read as "not there"
  // instead of throwing.
  if (settings->cookies_file && !settings->cookies_file->empty()) {
    std::error_code error;
    if (std::filesystem::exists(*settings->cookies_file, error)) {
      return true;
    }
  }
  return settings->cookies_from_browser && !platform::trim_white_space(*settings->cookies_from_browser).empty();
}

void prepare_retry(DownloadTask& working, std::uint32_t attempt, const RunnerInputs& inputs) {
  // Decided before the list is locked, because the decision may lock the settings and the order is
  // config, then tasks.
  const bool drop = !keeps_captured_urls_on_retry(working, *inputs.config);
  if (drop) {
    working.captured_urls.clear();
  }
  const auto list = inputs.tasks->lock();
  if (auto* stored = find_task(*list, inputs.task_id)) {
    // Dropped from the stored task as well as the working copy, so a later start does not bring
    // the captured URLs back.
    if (drop) {
      stored->captured_urls.clear();
    }
    stored->speed = "retrying";
    stored->error_message.reset();
    stored->retry_count = attempt;
  }
}

bool ends_retries(const app::AppError& error, std::uint32_t attempt, std::uint32_t attempts) {
  // The attempt number counts from 0: with 3 attempts, number 2 is the last, as 2 + 1 >= 3.
  return is_cancellation(error) || attempt + 1 >= attempts || !is_retryable_error(error);
}

DownloadedFile run_attempts(const RunnerInputs& inputs) {
  // The setting is the total number of attempts, the first included: 3 gives attempts 0, 1 and 2,
  // and 0 still gives one. It is read once, so a change of settings does not affect a run under
  // way.
  const std::uint32_t attempts = std::max<std::uint32_t>(inputs.config->lock()->max_retries, 1);
  DownloadTask working = inputs.task;
  DownloadedFile last;
  for (std::uint32_t attempt = 0; attempt < attempts; ++attempt) {
    // Catches a stop that came between two attempts, before another one begins.
    if (inputs.control.cancelled.is_cancelled()) {
      return app::fail(cancelled_error());
    }
    if (attempt >= 1) {
      prepare_retry(working, attempt, inputs);
    }
    last = run_download_attempt(working, inputs.config, inputs.tasks, *inputs.events, inputs.control);
    if (last || ends_retries(last.error(), attempt, attempts)) {
      return last;
    }
    log::warn(log::targets::kTaskManager, "Download attempt {}/{} failed for {}: {}", attempt + 1, attempts,
              inputs.task_id, last.error().display());
  }
  return last;
}

// Whether the map still holds this runner's control; if so the entry is removed and the runner writes the end.
bool claim_task(ControlMap& controls, const std::string& id, std::uint64_t generation) {
  const auto map = controls.lock();
  const auto found = map->find(id);
  // A missing entry means the task was taken away; another generation means it was started again.
  // If run 5 is paused and the task resumed as run 6, run 5 finds 6 here and leaves the entry to
  // it. Test and removal share one hold, so an entry can be claimed only once.
  if (found == map->end() || found->second.generation != generation) {
    return false;
  }
  map->erase(found);
  return true;
}

std::optional<DownloadTask> stored_copy(TaskList& tasks, const std::string& id) {
  // Returns a copy because a pointer from find_task may dangle once the list is unlocked and
  // changed.
  const auto list = tasks.lock();
  if (const auto* stored = find_task(*list, id)) {
    return *stored;
  }
  return std::nullopt;
}

// The finishing step (partial files, the written file, subtitles, playability, category, tags, thumbnail), run
// without any lock; its findings are then copied into the stored task.
void finish_task(const DownloadTask& copy, const RunnerInputs& inputs,
                 const std::optional<std::filesystem::path>& written) {
  std::vector<DownloadTask> others;
  {
    const auto list = inputs.tasks->lock();
    // Gathers the other tasks with exactly the same output folder, copied so that the finishing
    // step can read them without the lock.
    std::ranges::copy_if(*list, std::back_inserter(others), [&](const DownloadTask& task) {
      return task.id != copy.id && task.output_path == copy.output_path;
    });
  }
  const auto settings = *inputs.config->lock();
  auto finished = media::finish_download(copy, settings, others, inputs.control.cancelled, written);
  const auto list = inputs.tasks->lock();
  // Looked up again, since the task may have been deleted or moved within the list meanwhile. Only
  // the findings are written, so changes made to its other fields during the finishing survive.
  if (auto* stored = find_task(*list, copy.id)) {
    stored->output_file = std::move(finished.output_file);
    stored->subtitle_paths = std::move(finished.subtitle_paths);
    stored->tags = std::move(finished.tags);
    stored->local_thumbnail = std::move(finished.local_thumbnail);
    stored->category = finished.category;
  }
}

void record_media_info(TaskList& tasks, const std::string& id) {
  std::optional<std::filesystem::path> file;
  // Relies on finish_task having stored the output file first. Without a file there is nothing to
  // probe, and a failed probe is only logged: the task still completes.
  if (const auto stored = stored_copy(tasks, id)) {
    file = stored->output_file;
  }
  if (!file) {
    return;
  }
  const auto probe = media::probe_media(*file);
  if (!probe) {
    log::warn(log::targets::kTaskManager, "Could not read completed media dimensions ({}): {}", file->string(),
              probe.error());
    return;
  }
  const auto list = tasks.lock();
  if (auto* stored = find_task(*list, id)) {
    store_probed_media(*stored, *probe);
  }
}

void complete_task(const RunnerInputs& inputs, const std::optional<std::filesystem::path>& written) {
  auto& tasks = *inputs.tasks;
  const auto stored = stored_copy(tasks, inputs.task_id);
  // A pause that came as the download was ending wins: the task stays paused and no completion
  // event is sent. The save still records it.
  if (stored && stored->status == TaskStatus::Paused) {
    static_cast<void>(save_task_list(tasks));
    return;
  }
  if (stored) {
    finish_task(*stored, inputs, written);
    record_media_info(tasks, inputs.task_id);
  }
  std::string title;
  {
    const auto list = tasks.lock();
    if (auto* task = find_task(*list, inputs.task_id)) {
      task->status = TaskStatus::Completed;
      task->progress = 100.0;
      task->completed_at = records::json::UtcTime::now();
    }
  }
  // Saving locks the list itself, so the hold above ends first and the title is read in a new one.
  // A failed save does not hold back the event.
  static_cast<void>(save_task_list(tasks));
  {
    const auto list = tasks.lock();
    if (const auto* task = find_task(*list, inputs.task_id)) {
      title = task->title;
    }
  }
  emit_payload(*inputs.events, "task-completed", TaskCompletedPayload{.task_id = inputs.task_id, .title = title});
}

// A stopped run writes no status: the stop wrote its own (a pause before it, and a task resumed since then is the
// newer run's), and a task that is no longer running (paused, or finished meanwhile) keeps its status.
void fail_task(const RunnerInputs& inputs, const app::AppError& error) {
  const bool stopped = inputs.control.cancelled.is_cancelled();
  // The two flags differ when the error text says "cancelled" but no stop was requested: the task
  // is then marked cancelled here. After a real stop the status is left as it is. Neither case
  // sends a failure event.
  const bool cancelled = stopped || is_cancellation(error);
  const auto message = app::user_message(error, app::ErrorSource::SiteOrTool);
  {
    const auto list = inputs.tasks->lock();
    if (auto* task = find_task(*list, inputs.task_id);
        task != nullptr && !stopped && records::is_running(task->status)) {
      task->status = cancelled ? TaskStatus::Cancelled : TaskStatus::Failed;
      task->error_message = cancelled ? std::nullopt : std::optional<std::string>(message);
    }
  }
  static_cast<void>(save_task_list(*inputs.tasks));
  if (!cancelled) {
    emit_payload(*inputs.events, "task-failed", TaskFailedPayload{.error = message, .task_id = inputs.task_id});
  }
}

// An exception in a runner ends its task, never the process: the task fails with the error's text.
void end_after_exception(const RunnerInputs& inputs, bool claimed, std::string_view what) {
  log::error(log::targets::kTaskManager, "Download of task {} failed unexpectedly: {}", inputs.task_id, what);
  // Marking the failure can throw as well, and an exception leaving a detached thread would end
  // the process.
  try {
    // A runner that has already claimed its entry would fail a second claim, so the flag tells
    // that the right to write the ending is held.
    if (claimed || claim_task(*inputs.controls, inputs.task_id, inputs.control.generation)) {
      fail_task(inputs, app::AppError::other(std::string(what)));
    }
  } catch (const std::exception& error) {
    log::error(log::targets::kTaskManager, "Task {} could not be marked failed: {}", inputs.task_id, error.what());
  }
}

// The permit lives as long as this call, so finishing and probing also count against the number of
// concurrent downloads.
void run_granted(const RunnerInputs& inputs, platform::FifoSemaphore::Permit /*held until the runner ends*/) {
  bool claimed = false;
  try {
    const auto outcome = run_attempts(inputs);
    claimed = claim_task(*inputs.controls, inputs.task_id, inputs.control.generation);
    // The result is dropped without a status, save or event, since the task now belongs to whoever
    // removed or replaced the entry.
    if (!claimed) {
      return;
    }
    if (outcome) {
      // A successful outcome may still hold no path; the finishing step receives it either way.
      complete_task(inputs, *outcome);
    } else {
      fail_task(inputs, outcome.error());
    }
  } catch (const std::exception& error) {
    end_after_exception(inputs, claimed, error.what());
  } catch (...) {
    end_after_exception(inputs, claimed, "unknown error");
  }
}

// A request refused without a stop comes from a closed queue: the application is exiting.
void end_unstarted(const RunnerInputs& inputs) {
  if (!inputs.control.cancelled.is_cancelled()) {
    return;
  }
  try {
    // A download stopped while it waited for a permit has its control removed here. The cancel
    // flag is set, so fail_task only saves the list and keeps the status that the stop wrote.
    if (claim_task(*inputs.controls, inputs.task_id, inputs.control.generation)) {
      fail_task(inputs, cancelled_error());
    }
  } catch (const std::exception& error) {
    end_after_exception(inputs, true, error.what());
  }
}

}  // namespace

void run_task(RunnerInputs inputs, std::optional<platform::FifoSemaphore::Permit> permit) {
  // No permit means the request left the queue without being granted, so no thread is started.
  if (!permit) {
    end_unstarted(inputs);
    return;
  }
  try {
    // The thread gets a copy, so a thread that cannot be started still leaves the inputs to fail the task with.
    std::thread(run_granted, inputs, std::move(*permit)).detach();
  } catch (const std::system_error& error) {
    // Nothing has claimed the entry yet, hence false: the task is failed only if this run still
    // owns it.
    end_after_exception(inputs, false, std::string("Could not start the download: ") + error.what());
  }
}

bool keeps_captured_urls_on_retry(const DownloadTask& working, SharedConfig& config) {
  const auto platform = ytdlp::detect_platform(working.url);
  // The order of the tests matters: YouTube is ruled out first, even when a captured URL is a
  // direct media link. For other sites one direct link is enough to keep them all.
  if (platform == Platform::Youtube || urls_have_youtube_cdn(working.captured_urls)) {
    return false;
  }
  if (std::ranges::any_of(working.captured_urls, ytdlp::is_direct_media_url)) {
    return true;
  }
  constexpr std::array<Platform, 6> kCookieSites = {Platform::Bilibili, Platform::Douyin,   Platform::Youku,
                                                    Platform::Ixigua,   Platform::Kuaishou, Platform::Tencent};
  if (std::ranges::find(kCookieSites, platform) != kCookieSites.end()) {
    // Without cookies the captured URLs are kept for these sites. A Bilibili task with no direct
    // link keeps them when no cookies are configured and drops them when they are; a Vimeo task
    // with no direct link drops them in both cases.
    return !cookies_configured(config);
  }
  return false;
}

bool is_retryable_error(const app::AppError& error) {
  const auto text = platform::to_lower(error.display());
  // Tested before the phrases, because such a text may hold one of them too: "connection
  // cancelled" contains "connection" but must not be tried again.
  if (text.find("cancelled") != std::string::npos || text.find("paused") != std::string::npos) {
    return false;
  }
  return std::ranges::any_of(kRetryablePhrases,
                             [&](std::string_view phrase) { return text.find(phrase) != std::string::npos; });
}

app::Status TaskManager::start_task(const std::string& id, std::shared_ptr<EventSink> events) {
  // Taken before the status changes, so the runner's copy still carries the earlier status and
  // error message.
  const auto copy = stored_copy(*tasks, id);
  if (!copy) {
    return app::fail(app::AppError::task_not_found(id));
  }
  if (copy->status == TaskStatus::Downloading) {
    return app::fail(app::AppError::other("Task is already downloading"));
  }
  {
    const auto list = tasks->lock();
    auto* task = find_task(*list, id);
    if (task == nullptr) {
      return app::fail(app::AppError::task_not_found(id));
    }
    task->status = TaskStatus::Downloading;
    task->error_message.reset();
  }
  // The downloading status is on disk before the runner is queued, so if the process ends midway,
  // pause_interrupted brings the task back as paused at the next load.
  if (auto saved = save_tasks(); !saved) {
    return saved;
  }
  return queue_runner(id, *copy, std::move(events));
}

app::Status TaskManager::queue_runner(const std::string& id, const DownloadTask& copy,
                                      std::shared_ptr<EventSink> events) {
  const auto control = TaskControl::create();
  // Registered before the request is queued, because the runner needs the entry to claim its
  // ending. Replacing an older entry also takes that right from an earlier run of the same task.
  controls->lock()->insert_or_assign(id, control);
  RunnerInputs inputs{.task_id = id, .task = copy, .events = std::move(events), .tasks = tasks, .config = config,
                      .controls = controls, .control = control};
  // The request carries the cancel flag, so a stop can end it while it still waits for a permit.
  const bool queued = semaphore.enqueue(
      control.cancelled, [inputs = std::move(inputs)](std::optional<platform::FifoSemaphore::Permit> permit) mutable {
        run_task(std::move(inputs), std::move(permit));
      });
  if (!queued) {
    // Removes the entry by generation rather than by id alone, so a newer start of the same task
    // would keep its own.
    claim_task(*controls, id, control.generation);
    return app::fail(app::AppError::other("Could not start the download: the download queue is closed"));
  }
  return {};
}

app::Status TaskManager::start_tasks(const std::vector<std::string>& ids, std::shared_ptr<EventSink> events) {
  // The set views the strings in ids, which outlive it. Repeated ids collapse into one, and ids
  // that are not listed are passed over.
  const std::unordered_set<std::string_view> wanted(ids.begin(), ids.end());
  std::vector<DownloadTask> started;
  {
    // One pass over the list, whatever the number of ids; they start in list order.
    const auto list = tasks->lock();
    for (auto& task : *list) {
      if (task.status == TaskStatus::Downloading || !wanted.contains(task.id)) {
        continue;
      }
      // Copied before the change below, as in start_task.
      started.push_back(task);
      task.status = TaskStatus::Downloading;
      task.error_message.reset();
    }
  }
  if (auto saved = save_tasks(); !saved) {
    return saved;
  }
  // Runs after the list is released, since queue_runner locks the controls and the two locks are
  // not held together.
  for (const auto& copy : started) {
    static_cast<void>(queue_runner(copy.id, copy, events));
  }
  return {};
}

}  // namespace vd::engine::task_manager
