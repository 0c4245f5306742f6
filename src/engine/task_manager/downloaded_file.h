#pragma once

#include <filesystem>
#include <optional>

#include "app/error.h"

namespace vd::engine::task_manager {

// What a download route gives back on success: the path of the file it wrote, when it knows it (a yt-dlp that
// does not print it leaves none).
using DownloadedFile = app::Result<std::optional<std::filesystem::path>>;

}  // namespace vd::engine::task_manager
