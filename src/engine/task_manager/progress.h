#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>

#include "engine/event_sink.h"
#include "engine/task_manager/task_manager.h"
#include "platform/cancel_token.h"
#include "records/json/record.h"
#include "records/task_enums.h"

namespace vd::engine::task_manager {

// The payload of `download-progress`, keys in field order.
struct DownloadProgressPayload {
  std::string task_id;
  double progress = 0;
  std::string speed;
  std::string eta;
  records::TaskStatus status = records::TaskStatus::Downloading;
  std::uint64_t file_size = 0;
  std::uint64_t downloaded_size = 0;
};

// The payload of `task-media-info`: height, width, id, in this order.
struct TaskMediaInfoPayload {
  std::uint32_t media_height = 0;
  std::uint32_t media_width = 0;
  std::string task_id;
};

// Events of one task go out at most this often; the last value of a burst always follows.
inline constexpr auto kProgressEventInterval = std::chrono::milliseconds(100);

// Probing or downloading: the only statuses that accept progress.
[[nodiscard]] bool is_task_active(TaskList& tasks, std::string_view id);

// Stores a report in the first task with `id` while it is active: the percentage never decreases and stays within
// 0..100 (NaN and infinities count as 0); speed and ETA are replaced; a total above 0 sets both sizes. Returns
// the stored percentage, or nothing when the task is missing or not active.
std::optional<double> apply_progress(TaskList& tasks, std::string_view id, double percent, std::string speed,
                                     std::string eta, std::uint64_t total_bytes);

// total × percent / 100 in double precision, truncated and saturated to 0..UINT64_MAX.
[[nodiscard]] std::uint64_t downloaded_bytes(std::uint64_t total_bytes, double percent);

void emit_download_progress(EventSink& events, const DownloadProgressPayload& payload);

// Sets the task's media size (only while it is active when `only_active`) and emits `task-media-info`, also when
// the task is gone.
void set_media_size_and_emit(EventSink& events, TaskList& tasks, std::string_view id, std::uint32_t width,
                             std::uint32_t height, bool only_active);

// The progress sink of one task's download, for the built-in downloaders and the yt-dlp run. report_progress()
// and report_media_size() never block on the task list and start no thread: each keeps the newest report of its
// kind, and one worker of the reporter applies them and emits their events (`download-progress`,
// `task-media-info`), at most once each every kProgressEventInterval; a held report goes out at the end of that
// interval even when no other follows. A report is applied and emitted only while the task is active, so nothing
// reaches the page for a paused or cancelled task. Destruction applies and emits the last reports, then joins the
// worker. Reports after the task's cancel flag is set are dropped.
class ProgressReporter {
 public:
  ProgressReporter(EventSink& events, std::shared_ptr<TaskList> tasks, std::string task_id,
                   std::optional<platform::CancelToken> cancelled);
  ~ProgressReporter();
  ProgressReporter(const ProgressReporter&) = delete;
  ProgressReporter& operator=(const ProgressReporter&) = delete;

  void report_progress(double percent, std::uint64_t total_bytes, std::string_view speed, std::string_view eta);
  void report_media_size(std::uint32_t width, std::uint32_t height);

 private:
  struct Report {
    double percent;
    std::uint64_t total_bytes;
    std::string speed;
    std::string eta;
  };
  struct MediaSize {
    std::uint32_t width;
    std::uint32_t height;
  };
  void run();
  void emit_guarded(std::optional<MediaSize> media, std::optional<Report> report);
  void apply_progress_and_emit(Report report);

  EventSink& events_;
  std::shared_ptr<TaskList> tasks_;
  std::string task_id_;
  std::optional<platform::CancelToken> cancelled_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Report> pending_;
  std::optional<MediaSize> pending_media_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace vd::engine::task_manager

template <>
struct vd::records::json::Record<vd::engine::task_manager::DownloadProgressPayload> {
  using T = vd::engine::task_manager::DownloadProgressPayload;
  static constexpr std::string_view name = "DownloadProgressPayload";
  static constexpr auto fields = std::tuple{
      required("task_id", &T::task_id),
      required("progress", &T::progress),
      required("speed", &T::speed),
      required("eta", &T::eta),
      required("status", &T::status),
      required("file_size", &T::file_size),
      required("downloaded_size", &T::downloaded_size),
  };
};

template <>
struct vd::records::json::Record<vd::engine::task_manager::TaskMediaInfoPayload> {
  using T = vd::engine::task_manager::TaskMediaInfoPayload;
  static constexpr std::string_view name = "TaskMediaInfoPayload";
  static constexpr auto fields = std::tuple{
      required("media_height", &T::media_height),
      required("media_width", &T::media_width),
      required("task_id", &T::task_id),
  };
};
