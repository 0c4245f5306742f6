#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/error.h"
#include "engine/event_sink.h"
#include "engine/intelligence/resolved_media.h"
#include "engine/task_manager/downloaded_file.h"
#include "engine/task_manager/task_control.h"
#include "engine/task_manager/task_manager.h"
#include "records/download_options.h"
#include "records/download_task.h"

namespace vd::engine::task_manager {

// Tries the progressive candidate URLs one after another with the built-in HTTP downloader until one downloads into
// the task's folder under its file stem; returns the file it wrote. Before each later candidate the task shows
// progress 0.1 and "stream i/n"; before each candidate of a video download the stream's known size is announced with
// `task-media-info`. An audio-only download is then converted to MP3. A cancellation ends the run at once
// ("Download cancelled", also when the flag is seen right after a finished download); when every candidate fails,
// the last one's error is returned.
[[nodiscard]] DownloadedFile download_direct_streams(const std::vector<std::string>& candidates,
                                                     const records::DownloadTask& task,
                                                     const intelligence::ResolvedMedia& media,
                                                     const records::DownloadOptions& options,
                                                     const app::AppConfig& settings,
                                                     const std::shared_ptr<TaskList>& tasks, EventSink& events,
                                                     const std::optional<TaskControl>& control);

}  // namespace vd::engine::task_manager
