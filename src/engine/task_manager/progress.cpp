/*
 * Carries a download's progress to the stored task and then to the page as events. The reporter's
 * public methods only overwrite a pending slot under its mutex and wake the worker thread. The
 * worker empties the slots, updates the task under the list lock and emits after releasing it,
 * then pauses before the next round.
 */
#include "engine/task_manager/progress.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "app/logging.h"
#include "records/json/json.h"

namespace vd::engine::task_manager {

bool is_task_active(TaskList& tasks, std::string_view id) {
  const auto list = tasks.lock();
  const auto* task = find_task(*list, id);
  return task != nullptr && records::is_running(task->status);
}

std::uint64_t downloaded_bytes(std::uint64_t total_bytes, double percent) {
  const double bytes = static_cast<double>(total_bytes) * percent / 100.0;
  // Written as a negation so that NaN, which fails every comparison, also gives 0.
  if (!(bytes > 0)) {
    return 0;
  }
  // This is 2^64; converting a double that large to a 64-bit integer would be undefined.
  if (bytes >= 18446744073709551616.0) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  // The fraction is cut off: 1000 bytes at 33.39 % give 333.9, hence 333.
  return static_cast<std::uint64_t>(bytes);
}

std::optional<double> apply_progress(TaskList& tasks, std::string_view id, double percent, std::string speed,
                                     std::string eta, std::uint64_t total_bytes) {
  const auto list = tasks.lock();
  auto* task = find_task(*list, id);
  if (task == nullptr || !records::is_running(task->status)) {
    return std::nullopt;
  }
  const double reported = std::isfinite(percent) ? percent : 0.0;
  // A stored NaN has to be replaced here, since std::max would keep returning it. Otherwise the
  // larger value wins: 40 stored and 35 reported stays 40.
  const double stored = std::isnan(task->progress) ? reported : std::max(task->progress, reported);
  task->progress = std::clamp(stored, 0.0, 100.0);
  task->speed = std::move(speed);
  task->eta = std::move(eta);
  // A total of 0 leaves the sizes from earlier reports in place.
  if (total_bytes > 0) {
    task->file_size = total_bytes;
    task->downloaded_size = downloaded_bytes(total_bytes, task->progress);
  }
  return task->progress;
}

void emit_download_progress(EventSink& events, const DownloadProgressPayload& payload) {
  if (auto text = records::json::to_compact(payload)) {
    events.emit("download-progress", std::move(*text));
  }
}

void set_media_size_and_emit(EventSink& events, TaskList& tasks, std::string_view id, std::uint32_t width,
                             std::uint32_t height, bool only_active) {
  {
    // The inner block releases the list before the event is emitted.
    const auto list = tasks.lock();
    auto* task = find_task(*list, id);
    if (task != nullptr && (!only_active || records::is_running(task->status))) {
      task->media_width = width;
      task->media_height = height;
    }
  }
  const TaskMediaInfoPayload payload{.media_height = height, .media_width = width, .task_id = std::string(id)};
  if (auto text = records::json::to_compact(payload)) {
    events.emit("task-media-info", std::move(*text));
  }
}

// The worker starts in the last initialiser; worker_ is declared last, so every member that run()
// uses already exists.
ProgressReporter::ProgressReporter(EventSink& events, std::shared_ptr<TaskList> tasks, std::string task_id,
                                   std::optional<platform::CancelToken> cancelled)
    : events_(events),
      tasks_(std::move(tasks)),
      task_id_(std::move(task_id)),
      cancelled_(std::move(cancelled)),
      worker_([this] { run(); }) {}

ProgressReporter::~ProgressReporter() {
  {
    // Setting the flag under the mutex keeps the worker from missing the wake-up between its check
    // and its wait.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  worker_.join();
}

void ProgressReporter::report_progress(double percent, std::uint64_t total_bytes, std::string_view speed,
                              std::string_view eta) {
  if (cancelled_ && cancelled_->is_cancelled()) {
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Replaces a report not yet taken, so a burst leaves only its newest values.
    pending_ = Report{percent, total_bytes, std::string(speed), std::string(eta)};
  }
  wake_.notify_one();
}

void ProgressReporter::report_media_size(std::uint32_t width, std::uint32_t height) {
  if (cancelled_ && cancelled_->is_cancelled()) {
    return;
  }
  {
    std::lock_guard lock(mutex_);
    pending_media_ = MediaSize{width, height};
  }
  wake_.notify_one();
}

void ProgressReporter::run() {
  std::unique_lock lock(mutex_);
  const auto held = [&] { return pending_.has_value() || pending_media_.has_value(); };
  while (true) {
    wake_.wait(lock, [&] { return stopping_ || held(); });
    if (held()) {
      auto media = std::exchange(pending_media_, std::nullopt);
      auto report = std::exchange(pending_, std::nullopt);
      // Emitting happens unlocked, so a reporting thread never waits for the task list or a
      // listener.
      lock.unlock();
      emit_guarded(media, std::move(report));
      lock.lock();
    }
    // Checked again because a report may have arrived while the lock was released; it goes out
    // before the thread ends.
    if (stopping_ && !held()) {
      return;
    }
    // Only stopping ends this pause early. Reports arriving 10, 40 and 90 ms into it yield one
    // event, with the values of the last.
    wake_.wait_for(lock, kProgressEventInterval, [&] { return stopping_; });
  }
}

// The download goes on whatever a page listener or the task list throws; that event is dropped.
void ProgressReporter::emit_guarded(std::optional<MediaSize> media, std::optional<Report> report) {
  // Each event is guarded separately, so a failed media size does not lose the progress report.
  const auto guarded = [&](auto&& emit) {
    try {
      emit();
    } catch (const std::exception& error) {
      log::warn(log::targets::kTaskManager, "Progress of task {} not delivered: {}", task_id_, error.what());
    }
  };
  if (media) {
    guarded([&] { set_media_size_and_emit(events_, *tasks_, task_id_, media->width, media->height, true); });
  }
  if (report) {
    guarded([&] { apply_progress_and_emit(std::move(*report)); });
  }
}

void ProgressReporter::apply_progress_and_emit(Report report) {
  // Speed and ETA are copied here because the event below still needs them.
  const auto stored = apply_progress(*tasks_, task_id_, report.percent, report.speed, report.eta, report.total_bytes);
  if (!stored) {
    return;
  }
  emit_download_progress(events_, {.task_id = task_id_,
                                   .progress = *stored,
                                   .speed = std::move(report.speed),
                                   .eta = std::move(report.eta),
                                   .status = records::TaskStatus::Downloading,
                                   .file_size = report.total_bytes,
                                   .downloaded_size = downloaded_bytes(report.total_bytes, *stored)});
}

}  // namespace vd::engine::task_manager
