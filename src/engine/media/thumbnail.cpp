#include "engine/media/thumbnail.h"

#include <string>
#include <system_error>
#include <vector>

#include "engine/media/ffmpeg_run.h"

namespace vd::engine::media {

namespace {

namespace fs = std::filesystem;

bool written(const fs::path& file) {
  std::error_code error;
  return fs::is_regular_file(file, error) && fs::file_size(file, error) > 0 && !error;
}

// One ffmpeg run that writes the frame at `seek` seconds; true when it exited 0 and the file is there.
bool cut_frame_at(const fs::path& media, const fs::path& thumbnail, std::string_view seek,
                  const platform::CancelToken& cancel) {
  const auto run = run_ffmpeg({"-y", "-ss", std::string(seek), "-i", media.string(), "-frames:v", "1", "-q:v", "2",
                               thumbnail.string()},
                              platform::Output::Discard, cancel);
  return run && run->status.success() && written(thumbnail);
}

}  // namespace

fs::path thumbnail_path(const fs::path& folder, std::string_view task_id) {
  return folder / (std::string(task_id) + "_thumb.jpg");
}

std::optional<fs::path> cut_thumbnail(const fs::path& media, const fs::path& folder, std::string_view task_id,
                                      const platform::CancelToken& cancel) {
  if (task_id.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return std::nullopt;
  }
  const auto thumbnail = thumbnail_path(folder, task_id);
  // A thumbnail left by an earlier run must not pass for one written now.
  std::error_code ignored;
  fs::remove(thumbnail, ignored);
  if (cut_frame_at(media, thumbnail, "3", cancel) || cut_frame_at(media, thumbnail, "0", cancel)) {
    return thumbnail;
  }
  fs::remove(thumbnail, ignored);
  return std::nullopt;
}

}  // namespace vd::engine::media
