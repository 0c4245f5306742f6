/*
 * Does the work left once a download has succeeded: it clears leftovers, settles which file is the
 * finished one and gathers what the task should show. The media path found first feeds the later
 * steps, since the Youku conversion may replace it and the thumbnail is cut from the file that
 * stands then.
 */
#include "engine/media/finishing.h"

#include <system_error>

#include "app/logging.h"
#include "engine/downloader/task_files.h"
#include "engine/media/category.h"
#include "engine/media/playable_mp4.h"
#include "engine/media/thumbnail.h"

namespace vd::engine::media {

namespace {

// An empty result means that the caller keeps the file as downloaded; the conversion error ends
// here as a log line.
std::optional<std::filesystem::path> playable_youku_file(const std::filesystem::path& media,
                                                         const platform::CancelToken& cancel) {
  const auto playable = ensure_playable_mp4(media, cancel);
  if (!playable) {
    log::warn(log::targets::kPostprocess, "Youku playable convert skipped: {}", playable.error().display());
    return std::nullopt;
  }
  log::info(log::targets::kPostprocess, "Youku playable output: {}", playable->string());
  return *playable;
}

std::optional<std::filesystem::path> finished_media_file(const std::filesystem::path& folder, std::string_view stem,
                                                        std::span<const std::string> other_stems,
                                                        const std::optional<std::filesystem::path>& written) {
  auto own = written ? downloader::file_of_stem(*written, folder, stem) : std::nullopt;
  std::error_code error;
  // The error code keeps a missing or unreadable path from throwing; it counts as no file, and the
  // search by stem takes over.
  if (own && std::filesystem::is_regular_file(*own, error)) {
    return own;
  }
  return downloader::find_newest_media_file(folder, stem, other_stems);
}

}  // namespace

PostprocessResult finish_download(const records::DownloadTask& task, const app::AppConfig& settings,
                                  std::span<const records::DownloadTask> others,
                                  const platform::CancelToken& cancel,
                                  const std::optional<std::filesystem::path>& written) {
  // Runs before the folder is searched, so the files it deletes cannot be picked up below as media
  // or subtitles.
  downloader::cleanup_partial_files(task, settings.download_dir, others);
  const auto stem = downloader::task_file_stem(task);
  const auto other_stems = downloader::other_file_stems(task, others);
  auto media = finished_media_file(task.output_path, stem, other_stems, written);
  if (media && task.platform == records::Platform::Youku) {
    // The path changes only on success. Once clip.flv has become clip.mp4 the old file is normally
    // gone, so the steps below must use the new path.
    if (auto playable = playable_youku_file(*media, cancel)) {
      media = std::move(playable);
    }
  }
  PostprocessResult result{.output_file = media,
                           .subtitle_paths = downloader::list_subtitle_files(task.output_path, stem, other_stems),
                           .tags = task.tags,
                           .local_thumbnail = task.local_thumbnail,
                           .category = task.category};
  if (settings.auto_classify) {
    result.category = classify_category(task.title, task.platform);
    // The tags take the category set just above, not the task's old one, so these two lines must
    // stay in this order.
    result.tags = build_task_tags(task.title, task.platform, result.category);
    // Without a media file the thumbnail is cleared, even if the task had one.
    result.local_thumbnail = media ? cut_thumbnail(*media, task.output_path, task.id, cancel) : std::nullopt;
  }
  return result;
}

}  // namespace vd::engine::media
