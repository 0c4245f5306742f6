#pragma once

#include <filesystem>

#include "app/error.h"
#include "records/download_task.h"

namespace vd::commands {

// Handing a task's result to the desktop. Each launch is made and not waited for; a launch the desktop refuses is
// an Io error with its reason.

// The task's file when it has one, else its folder; nothing on disk is checked.
[[nodiscard]] std::filesystem::path task_output_location(const records::DownloadTask& task);

// Opens the folder, or the parent of a path that is not a folder; Other "Folder not found: {}" when the folder so
// chosen does not exist.
[[nodiscard]] app::Status open_folder_in_file_manager(const std::filesystem::path& path);

// Shows the file or folder selected in its folder; Other "File not found: {}" when it does not exist.
[[nodiscard]] app::Status reveal_in_file_manager(const std::filesystem::path& path);

// Opens the file in the application of its type; Other "File not found: {}" unless it is an existing file.
[[nodiscard]] app::Status open_file_with_default_app(const std::filesystem::path& path);

// Shows where the task's download landed: its recorded file selected, else the newest media file of its folder,
// else the folder itself. The task record is left as it is.
[[nodiscard]] app::Status open_folder_of_task(const records::DownloadTask& task);

}  // namespace vd::commands
