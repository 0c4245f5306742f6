#pragma once

#include <string_view>

#include "app/error.h"
#include "engine/media/transcode_options.h"
#include "engine/task_manager/task_manager.h"
#include "platform/guarded.h"

namespace vd::service::transcode {

// Converts the finished media file of task `id` beside itself, as `options` say. The task manager's lock is
// held only while the task is looked up (the list snapshot may probe media sizes), never while ffmpeg runs, so
// other commands and downloads go on meanwhile. Nothing is recorded: the task stays as it was.
// Errors: "Task not found: {}", "Task has no media file to transcode", and those of engine::media::transcode_media.
[[nodiscard]] app::Status transcode_file(platform::Guarded<engine::task_manager::TaskManager>& task_manager,
                                         std::string_view id, const engine::media::TranscodeOptions& options);

}  // namespace vd::service::transcode
