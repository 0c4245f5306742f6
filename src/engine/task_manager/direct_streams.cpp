/*
 * Downloads a task from a list of direct stream URLs, in order, and stops at the first that yields
 * a file. One progress reporter and one cancel token serve all the candidates. An ordinary failure
 * is logged and remembered while the next URL is tried, but a cancellation leaves at once.
 * Anything but a video download goes through audio extraction before its file is returned.
 */
#include "engine/task_manager/direct_streams.h"

#include <fmt/format.h>

#include "app/logging.h"
#include "engine/downloader/direct_stream.h"
#include "engine/downloader/task_files.h"
#include "engine/intelligence/stream_selection.h"
#include "engine/media/audio_extract.h"
#include "engine/task_manager/progress.h"
#include "engine/task_manager/stopping.h"

namespace vd::engine::task_manager {

namespace {

// Without a control there is nothing that could ask for a stop, so the answer is false.
bool cancelled(const std::optional<TaskControl>& control) {
  return control && control.value().cancelled.is_cancelled();
}

// `index` counts from 0, so index 1 of 3 candidates shows as "stream 2/3". Progress drops back to
// 0.1 because the next stream starts afresh. A task no longer on the list gets only the log line.
void show_next_stream(TaskList& tasks, const std::string& id, std::size_t index, std::size_t count) {
  log::warn(log::targets::kTaskManager, "Native download trying next direct stream {}/{} for {}", index + 1, count,
            id);
  const auto list = tasks.lock();
  if (auto* task = find_task(*list, id)) {
    task->progress = 0.1;
    task->speed = fmt::format("stream {}/{}", index + 1, count);
  }
}

// The candidate's own stream when the analysis has one with exactly that URL, else the one the options select.
void announce_media_size(const std::string& url, const records::DownloadTask& task,
                         const intelligence::ResolvedMedia& media, const records::DownloadOptions& options,
                         TaskList& tasks, EventSink& events) {
  const intelligence::MediaStream* stream = nullptr;
  for (const auto& candidate : media.streams) {
    if (candidate.url == url) {
      stream = &candidate;
      break;
    }
  }
  if (stream == nullptr) {
    const bool exact = options.quality_policy == records::QualityPolicy::Exact;
    stream = intelligence::select_stream(media, options.quality, options.format, exact);
  }
  // The selection may find no stream, and a stream may lack a dimension; a size is announced only
  // when both are known.
  if (stream != nullptr && stream->width && stream->height) {
    set_media_size_and_emit(events, tasks, task.id, *stream->width, *stream->height, false);
  }
}

}  // namespace

DownloadedFile download_direct_streams(const std::vector<std::string>& candidates, const records::DownloadTask& task,
                                       const intelligence::ResolvedMedia& media,
                                       const records::DownloadOptions& options, const app::AppConfig& settings,
                                       const std::shared_ptr<TaskList>& tasks, EventSink& events,
                                       const std::optional<TaskControl>& control) {
  std::optional<platform::CancelToken> cancel;
  if (control) {
    cancel = control->cancelled;
  }
  const auto reporter = std::make_shared<ProgressReporter>(events, tasks, task.id, cancel);
  // The callback holds its own share of the reporter, so the reporter lives as long as the
  // downloader keeps the callback.
  const auto progress = std::make_shared<const downloader::ProgressCallback>(
      [reporter](double percent, std::uint64_t total, std::string_view speed, std::string_view eta) {
        reporter->report_progress(percent, total, speed, eta);
      });
  if (candidates.empty()) {
    return app::fail(app::AppError::other("No direct media streams found"));
  }
  const bool video = options.format == records::FormatOption::Video;
  std::optional<app::AppError> last_error;
  for (std::size_t index = 0; index < candidates.size(); ++index) {
    const auto& url = candidates[index];
    if (cancelled(control)) {
      return app::fail(cancelled_error());
    }
    if (index > 0) {
      show_next_stream(*tasks, task.id, index, candidates.size());
    }
    if (video) {
      announce_media_size(url, task, media, options, *tasks, events);
    }
    auto file = downloader::execute_direct_stream(url, media, options, task.output_path,
                                                  downloader::task_file_stem(task), settings.proxy, progress, cancel);
    if (!file) {
      // A stop must not count as a broken stream, or the loop would start the next candidate after
      // the user cancelled.
      if (is_cancellation(file.error())) {
        return app::fail(std::move(file).error());
      }
      log::warn(log::targets::kTaskManager, "Direct stream failed ({}): {}", url, file.error().display());
      last_error = std::move(file).error();
      continue;
    }
    // A stop can arrive just as the download completes. Without this second look the task would go
    // on to the conversion or be reported as done.
    if (cancelled(control)) {
      return app::fail(cancelled_error());
    }
    if (video) {
      return std::move(*file);
    }
    // From here on no other candidate is tried: a failed conversion ends the run with its own
    // error.
    auto audio = media::extract_audio(*file, task.output_path, "mp3");
    if (!audio) {
      return app::fail(std::move(audio).error());
    }
    return std::move(*audio);
  }
  // The list is not empty and each pass that does not return stores its error, so there is a value
  // to move out here.
  return app::fail(std::move(*last_error));
}

}  // namespace vd::engine::task_manager
