#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/config.h"
#include "platform/cancel_token.h"
#include "records/download_task.h"
#include "records/task_enums.h"

namespace vd::engine::media {

// What finishing a download found and made; the runner copies every field into the task.
struct PostprocessResult {
  std::optional<std::filesystem::path> output_file;  // the finished media file, none when the folder has none
  std::vector<std::filesystem::path> subtitle_paths;
  std::vector<std::string> tags;
  std::optional<std::filesystem::path> local_thumbnail;
  records::Category category = records::Category::Other;

  bool operator==(const PostprocessResult&) const = default;
};

// The finishing step after a successful download: clears the task's partial leftovers (sparing the files of each
// of `others`, whatever its status), takes the file the download wrote (`written`, when it still exists
// and is named from the task's file stem directly in its folder) or else the newest media file named from that
// stem, makes a Youku download playable, lists the task's subtitles and, with `auto_classify` on, sets category
// and tags and cuts a thumbnail (otherwise the task's own category, tags and thumbnail are kept). Files named from
// a longer stem of one of `others` are that task's and never taken. Changes no record and never fails: trouble is
// logged or ignored. `cancel` stops a running ffmpeg or ffprobe (the step then goes on without its result).
[[nodiscard]] PostprocessResult finish_download(const records::DownloadTask& task, const app::AppConfig& settings,
                                                std::span<const records::DownloadTask> others = {},
                                                const platform::CancelToken& cancel = {},
                                                const std::optional<std::filesystem::path>& written = std::nullopt);

}  // namespace vd::engine::media
