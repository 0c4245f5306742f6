#include "commands/open_commands.h"

#include <filesystem>
#include <system_error>

#include "engine/task_manager/task_runner.h"
#include "platform/file_manager.h"

namespace vd::commands {

namespace {

namespace fs = std::filesystem;
using engine::task_manager::TaskManager;

fs::path task_output_location(const records::DownloadTask& task) {
  return task.output_file ? *task.output_file : task.output_path;
}

app::Status launched(const std::string& failure) {
  if (failure.empty()) return {};
  return app::fail(app::AppError::io_text(failure));
}

app::Status open_folder_in_file_manager(const fs::path& path) {
  std::error_code error;
  fs::path folder = path;
  if (!fs::is_directory(folder, error) && folder.has_parent_path()) {
    folder = folder.parent_path();
  }
  if (!fs::exists(folder, error)) {
    return app::fail(app::AppError::other("Folder not found: " + folder.string()));
  }
  return launched(platform::open_folder(folder));
}

app::Status reveal_file_in_file_manager(const fs::path& path) {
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

app::Status open_folder_of(const records::DownloadTask& task) {
  std::error_code error;
  if (task.output_file && fs::is_regular_file(*task.output_file, error)) {
    return reveal_file_in_file_manager(*task.output_file);
  }
  if (const auto newest = engine::task_manager::find_newest_media_file(task.output_path)) {
    return reveal_file_in_file_manager(*newest);
  }
  return open_folder_in_file_manager(task.output_path);
}

// Reads the id, then, under the task manager's lock (held through the launch), runs `open` on the task's copy.
template <class Open>
Answer with_task(const CallArgs& args, const States& states, Open open) {
  auto id = args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto task_manager = take_state(states.task_manager, "taskManager", args.command());
  if (!task_manager) return std::unexpected(task_manager.error());
  const auto manager = (*task_manager)->lock();
  const auto task = manager->get_task(*id);
  if (!task) return answer_result(app::Status(std::unexpected(task.error())));
  return answer_result(open(*task));
}

}  // namespace

Answer open_task_folder(const CallArgs& args, const States& states) {
  return with_task(args, states, open_folder_of);
}

Answer reveal_task_file(const CallArgs& args, const States& states) {
  return with_task(args, states,
                   [](const records::DownloadTask& task) { return reveal_file_in_file_manager(task_output_location(task)); });
}

Answer open_task_file(const CallArgs& args, const States& states) {
  return with_task(args, states,
                   [](const records::DownloadTask& task) { return open_file_with_default_app(task_output_location(task)); });
}

}  // namespace vd::commands
