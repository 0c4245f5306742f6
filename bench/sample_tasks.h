#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "records/download_task.h"

namespace vd::bench {

// `count` tasks shaped like real ones (about 870 bytes each in tasks.json): a third completed with their media
// known, a third failed, a third pending, all in `folder`'s YouTube sub-folder.
inline std::vector<records::DownloadTask> sample_tasks(std::size_t count, const std::filesystem::path& folder) {
  std::vector<records::DownloadTask> tasks;
  tasks.reserve(count);
  for (std::size_t index = 0; index < count; ++index) {
    auto task = records::DownloadTask::create("https://127.0.0.1:9/watch?v=clip" + std::to_string(index),
                                              records::Platform::Youtube, "1080p", records::FormatOption::Video);
    task.title = "A long enough title for clip number " + std::to_string(index) + " — with some words";
    task.output_path = folder / "YouTube";
    task.thumbnail_url = "https://127.0.0.1:9/thumbnails/" + std::to_string(index) + "/maxresdefault.jpg";
    if (index % 3 == 0) {
      task.status = records::TaskStatus::Completed;
      task.progress = 100;
      task.file_size = task.downloaded_size = 52'428'800 + index;
      task.output_file = task.output_path / (task.title + ".mp4");
      task.media_width = 1920;
      task.media_height = 1080;
      task.duration = 300 + index % 600;
      task.completed_at = records::UtcTime::now();
      task.tags = {"music", "live"};
    } else if (index % 3 == 1) {
      task.status = records::TaskStatus::Failed;
      task.progress = 37.5;
      task.error_message = "HTTP Error 403: Forbidden";
    }
    tasks.push_back(std::move(task));
  }
  return tasks;
}

}  // namespace vd::bench
