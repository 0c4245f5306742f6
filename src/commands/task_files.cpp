/*
 * Turns a path or a task record into a launch on the desktop. The opening functions check the path
 * on disk first, through the error_code overloads, so a failed query counts as absent and does not
 * throw. The launcher's failure text then becomes the Status. open_folder_of_task only chooses the
 * best target and hands it on to the functions above it.
 */
#include "commands/task_files.h"

#include <string>
#include <system_error>

#include "engine/downloader/task_files.h"
#include "platform/file_manager.h"

namespace vd::commands {

namespace fs = std::filesystem;

namespace {

// An empty text means the launch was accepted; any other text is passed on as the reason.
app::Status launched(const std::string& failure) {
  if (failure.empty()) return {};
  return app::fail(app::AppError::io_text(failure));
}

}  // namespace

fs::path task_output_location(const records::DownloadTask& task) {
  return task.output_file ? *task.output_file : task.output_path;
}

app::Status open_folder_in_file_manager(const fs::path& path) {
  std::error_code error;
  fs::path folder = path;
  // Climbs one level at most: when /media/a does not exist, /media/a/clip.mp4 ends in an error
  // that names /media/a.
  if (!fs::is_directory(folder, error) && folder.has_parent_path()) {
    folder = folder.parent_path();
  }
  if (!fs::exists(folder, error)) {
    return app::fail(app::AppError::other("Folder not found: " + folder.string()));
  }
  return launched(platform::open_folder(folder));
}

app::Status reveal_in_file_manager(const fs::path& path) {
  std::error_code error;
  if (!fs::exists(path, error)) {
    return app::fail(app::AppError::other("File not found: " + path.string()));
  }
  return launched(platform::reveal_item(path));
}

app::Status open_file_with_default_app(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) {
    return app::fail(app::AppError::other("File not found: " + path.string()));
  }
  return launched(platform::open_with_default_app(path));
}

app::Status open_folder_of_task(const records::DownloadTask& task) {
  std::error_code error;
  // A recorded file that is no longer there falls through to the search by file stem.
  if (task.output_file && fs::is_regular_file(*task.output_file, error)) {
    return reveal_in_file_manager(*task.output_file);
  }
  if (const auto newest = engine::downloader::find_newest_media_file(task.output_path,
                                                                      engine::downloader::task_file_stem(task))) {
    return reveal_in_file_manager(*newest);
  }
  return open_folder_in_file_manager(task.output_path);
}

}  // namespace vd::commands
