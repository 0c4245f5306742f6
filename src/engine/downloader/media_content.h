#pragma once

#include <filesystem>

#include "app/error.h"

namespace vd::engine::downloader {

// Whether the first bytes of a downloaded file can be media. Servers answer 2xx with an empty body, a playlist
// or an error page under a media URL; none of those may end a download as finished. Fails with "The server sent
// an empty file", "... an HLS playlist instead of media", "... a DASH manifest instead of media" or "... a web
// page instead of media"; a file that cannot be read fails with its error.
[[nodiscard]] app::Status check_media_content(const std::filesystem::path& file);

}  // namespace vd::engine::downloader
