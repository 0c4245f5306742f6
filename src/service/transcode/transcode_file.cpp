/*
 * Looks up a task's media file by id and hands the path to the converter, passing the first
 * failure on to the caller. The lookup has a function of its own, so the conversion starts from a
 * copied path and not from the task manager's data.
 */
#include "service/transcode/transcode_file.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/media/transcode.h"

namespace vd::service::transcode {

namespace {

// The media file of the task, looked up under the task manager's lock; the lock goes when this returns.
app::Result<std::optional<std::filesystem::path>> task_media_file(
    platform::Guarded<engine::task_manager::TaskManager>& task_manager, std::string_view id) {
  // The search below runs on this copy of the list, and the path returned is copied out of it in
  // turn.
  const auto tasks = task_manager.lock()->list_tasks();
  const auto found = std::ranges::find(tasks, id, &records::DownloadTask::id);
  if (found == tasks.end()) {
    return app::fail(app::AppError::task_not_found(std::string(id)));
  }
  return found->output_file;
}

}  // namespace

app::Status transcode_file(platform::Guarded<engine::task_manager::TaskManager>& task_manager, std::string_view id,
                           const engine::media::TranscodeOptions& options) {
  const auto input = task_media_file(task_manager, id);
  if (!input) {
    return app::fail(input.error());
  }
  // A known task with no output file ends here; an unknown id already failed above.
  if (!*input) {
    return app::fail(app::AppError::other("Task has no media file to transcode"));
  }
  const auto converted = engine::media::transcode_media(**input, options);
  if (!converted) {
    return app::fail(converted.error());
  }
  return {};
}

}  // namespace vd::service::transcode
