#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/error.h"
#include "engine/event_sink.h"
#include "engine/task_manager/downloaded_file.h"
#include "engine/task_manager/task_control.h"
#include "engine/task_manager/task_manager.h"
#include "engine/ytdlp/download_command.h"
#include "platform/process.h"

namespace vd::engine::task_manager {

// Runs one prepared yt-dlp command for a task and turns its outcome into success or an error:
// - the process is registered as owned and attached to `control`; the control's cancel flag kills its tree within
//   about 100 ms and gives "Download cancelled" (also when the flag is seen after a clean exit);
// - both output streams are read to their end: progress lines go to one ProgressReporter (the task never goes
//   downwards, `download-progress` at most about ten a second), the media-size marker sets the task's size and emits
//   `task-media-info`; once the task stops being active the lines are still drained but no longer acted on;
// - the file marker names the finished file;
// - exit code 0 is success, with the file the marker named; any other gives AppError::YtDlp with the failure line
//   chosen from the output.
// Without a control nothing is started: "Download control missing for active task".
[[nodiscard]] DownloadedFile run_ytdlp_process(const platform::Command& command, std::string_view task_id,
                                               const std::shared_ptr<TaskList>& tasks, EventSink& events,
                                               const std::optional<TaskControl>& control);

// One yt-dlp run of a task's download: the command for `url` into the task's folder (yt-dlp fetched when
// missing), then run_ytdlp_process. Without a control nothing is fetched or started.
[[nodiscard]] DownloadedFile run_ytdlp_for_task(const records::DownloadTask& task, const std::string& url,
                                                const records::DownloadOptions& options, const app::AppConfig& settings,
                                                const std::shared_ptr<TaskList>& tasks, EventSink& events,
                                                const std::optional<TaskControl>& control,
                                                const ytdlp::DownloadRunInputs& inputs = {});

// The line of a failed run's output that explains it: the last line, from the end, that is not blank, is not a
// "[download]" line or one of the markers, and holds "ERROR" or "error" or does not begin with "["; else the last
// line; "Download failed. Please try again." for an output of white space only. Lines keep their blanks.
[[nodiscard]] std::string choose_failure_message(std::string_view output);

}  // namespace vd::engine::task_manager
