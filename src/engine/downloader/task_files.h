#pragma once

// The files a task leaves in its folder: partial data while it runs, its media and subtitles when it ends.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/download_task.h"

namespace vd::engine::downloader {

// Deletes what an unfinished download of `task` left in its folder: partial files (".part", ".ytdl", ".temp",
// ".download", ".frag", numbered ".partN" chunks, "concat.txt") whose names begin with the task's title, and our own
// segment folder ".{title}_hls". A name is compared by its letters and digits, lower-cased, so the file names
// that yt-dlp and our downloaders make from a title all match. Entries that one of `other_unfinished` (tasks that
// may still own files in the same folder) claims with an equally long or longer title stay. Titles with fewer than
// four bytes of letters and digits delete nothing. Failures are ignored.
void cleanup_partial_files(const records::DownloadTask& task,
                           std::span<const records::DownloadTask> other_unfinished = {});

// The title reduced to its letters and digits, lower-cased: the key that names a task's files.
[[nodiscard]] std::string file_name_key(std::string_view name);

// The newest media file directly in `folder` (links followed, folders never); the first listed wins a tie.
[[nodiscard]] std::optional<std::filesystem::path> find_newest_media_file(const std::filesystem::path& folder);

// The subtitle files directly in `folder`, in listing order.
[[nodiscard]] std::vector<std::filesystem::path> list_subtitle_files(const std::filesystem::path& folder);

}  // namespace vd::engine::downloader
