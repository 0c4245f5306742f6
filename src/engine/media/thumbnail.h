#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/cancel_token.h"

namespace vd::engine::media {

// The thumbnail of task `task_id`: "{task_id}_thumb.jpg" in `folder`.
[[nodiscard]] std::filesystem::path thumbnail_path(const std::filesystem::path& folder, std::string_view task_id);

// Cuts one frame three seconds into `media` as the task's thumbnail; a clip shorter than that is cut at its start.
// Returns the thumbnail only when ffmpeg succeeded and the file is there. A task id that could name another
// folder (a "/" or a NUL in it) gets no thumbnail. Failures are silent: the caller simply has none.
[[nodiscard]] std::optional<std::filesystem::path> cut_thumbnail(const std::filesystem::path& media,
                                                                 const std::filesystem::path& folder,
                                                                 std::string_view task_id,
                                                                 const platform::CancelToken& cancel = {});

}  // namespace vd::engine::media
